# vellox::resolver: a safe -entityrefcommand that reads external entities and
# DTDs from local files, mapping public and system ids through OASIS XML
# Catalogs.
#
#   set r [vellox::resolver::create ?-catalog FILE?... ?-directory DIR?...]
#   vellox::parser -paramentityparsing always -entityrefcommand $r
#   $r destroy
#
# A text is read only from a regular file, after every symbolic link, that
# lies under one of the directories, or that a catalog names. Nothing is ever
# fetched from the network: an id that no catalog maps to a local file and
# that is not a local path is refused. Catalog files are read with the
# xml::sprax parser; their own DTD is never read.
package require vellox 3.0
package require xml::sprax 3.0
package provide vellox::resolver 3.0

namespace eval ::vellox::resolver {
    variable count 0
    # Symbolic links followed for one path.
    variable maxLinks 32
    # nextCatalog and delegate entries followed inside one another.
    variable maxCatalogDepth 32
    # Whether the id being looked up came with a system id (prefer="system").
    variable systemGiven 0
}

# Options: -catalog FILE (any number; a file: URI or a path), -directory DIR
# (any number). Gives the new resolver's command.
proc ::vellox::resolver::create {args} {
    variable count
    set catalogs {}
    set dirs {}
    foreach {option value} $args {
        switch -- $option {
            -catalog { lappend catalogs [LocalPath $value] }
            -directory {
                if {[catch {RealPath $value} real] || ![file isdirectory $real]} {
                    return -code error -errorcode [list VELLOX RESOLVER DIRECTORY $value] \
                        "resolver directory \"$value\" is not a directory"
                }
                lappend dirs $real
            }
            default {
                return -code error -errorcode [list VELLOX RESOLVER OPTION $option] \
                    "bad option \"$option\": must be -catalog or -directory"
            }
        }
    }
    if {[llength $args] % 2} {
        return -code error -errorcode {VELLOX RESOLVER OPTION} \
            "option \"[lindex $args end]\" has no value"
    }
    set name ::vellox::resolver::resolver[incr count]
    variable $name
    upvar 0 $name state
    set state [dict create catalogs $catalogs dirs $dirs loaded {}]
    interp alias {} $name {} ::vellox::resolver::Call $name
    return $name
}

proc ::vellox::resolver::Call {name args} {
    if {$args eq "destroy"} {
        unset -nocomplain $name
        interp alias {} $name {}
        return
    }
    if {[llength $args] != 3} {
        return -code error "wrong # args: should be \"$name base systemId publicId\" or \"$name destroy\""
    }
    lassign $args base systemId publicId
    return [Resolve $name $base $systemId $publicId]
}

# ---------------------------------------------------------------------------
# Paths

# The path a walk through every symbolic link reaches.
proc ::vellox::resolver::RealPath {path} {
    variable maxLinks
    set path [file normalize $path]
    # Every component, not only the last: a directory may be a link too.
    set real /
    foreach part [lrange [file split $path] 1 end] {
        set next [file join $real $part]
        for {set n 0} {[file type $next] eq "link"} {incr n} {
            if {$n >= $maxLinks} { error "too many levels of symbolic links" }
            set next [file normalize [file join [file dirname $next] [file readlink $next]]]
        }
        set real $next
    }
    return $real
}

proc ::vellox::resolver::Refuse {id why} {
    return -code error -errorcode [list VELLOX RESOLVER REFUSED $id] \
        "external entity \"$id\" refused: $why"
}

proc ::vellox::resolver::DecodePercent {text} {
    if {[string first % $text] < 0} { return $text }
    set bytes ""
    set n [string length $text]
    for {set i 0} {$i < $n} {incr i} {
        set c [string index $text $i]
        if {$c eq "%" && $i + 2 < $n && [string is xdigit -strict [string range $text $i+1 $i+2]]} {
            append bytes [binary format H2 [string range $text $i+1 $i+2]]
            incr i 2
        } else {
            append bytes [encoding convertto utf-8 $c]
        }
    }
    encoding convertfrom utf-8 $bytes
}

# The local path a URI reference names: a path as it is, or a file: URI
# without a host; "" for any other URI.
proc ::vellox::resolver::LocalPath {uri} {
    if {[regexp {^file://(localhost)?(/.*)$} $uri -> host path]} {
        return [DecodePercent $path]
    }
    if {[regexp {^file:(/[^/].*)$} $uri -> path]} {
        return [DecodePercent $path]
    }
    if {[regexp {^[A-Za-z][A-Za-z0-9+.-]*:} $uri]} { return "" }
    return [DecodePercent $uri]
}

# A URI reference resolved against a base: as it is when it has a scheme or
# is an absolute path, else after the base's last "/".
proc ::vellox::resolver::Join {base ref} {
    if {$ref eq "" || [regexp {^[A-Za-z][A-Za-z0-9+.-]*:} $ref] || [string index $ref 0] eq "/"} {
        return $ref
    }
    set slash [string last / $base]
    if {$slash < 0} { return $ref }
    return [string range $base 0 $slash]$ref
}

# The bytes of the file `path` names for `id`. A path named by a catalog
# may lie anywhere; any other must lie under one of the directories.
proc ::vellox::resolver::ReadFile {name id path fromCatalog} {
    upvar 0 $name state
    if {[string first "\0" $path] >= 0} { Refuse $id "the path holds a NUL character" }
    if {[catch {RealPath $path} real]} {
        if {![file exists $path]} { Refuse $id "no such file \"$path\"" }
        Refuse $id $real
    }
    if {!$fromCatalog} {
        set inside 0
        foreach dir [dict get $state dirs] {
            set prefix [expr {$dir eq "/" ? "/" : "$dir/"}]
            if {[string first $prefix $real] == 0} { set inside 1; break }
        }
        if {!$inside} {
            if {".." in [file split $path]} {
                Refuse $id "\"..\" in \"$path\" leads outside the resolver's directories"
            }
            if {[file normalize $path] ne $real} {
                Refuse $id "\"$path\" leads to \"$real\", outside the resolver's directories"
            }
            Refuse $id "\"$path\" is outside the resolver's directories"
        }
    }
    if {![file exists $real]} { Refuse $id "no such file \"$path\"" }
    if {[file type $real] ne "file"} {
        Refuse $id "\"$path\" is not a regular file"
    }
    if {[catch {
        set chan [open $real {RDONLY NONBLOCK}]
        fconfigure $chan -translation binary -blocking 1
        set bytes [read $chan]
        close $chan
    } message]} {
        return -code error -errorcode [list VELLOX RESOLVER READ $id] \
            "external entity \"$id\" not read: $message"
    }
    return $bytes
}

proc ::vellox::resolver::Resolve {name base systemId publicId} {
    upvar 0 $name state
    set publicId [NormalizePublicId $publicId]
    # A public id as a URN stands for the public id.
    if {[string match -nocase urn:publicid:* $systemId]} {
        if {$publicId eq ""} { set publicId [UnwrapUrn $systemId] }
        set systemId ""
    }
    set absolute [Join $base $systemId]
    set mapped ""
    set catalogs [dict get $state catalogs]
    if {$systemId ne ""} {
        set mapped [LookUp $name system $systemId $catalogs 0]
        if {$mapped eq "" && $absolute ne $systemId} {
            set mapped [LookUp $name system $absolute $catalogs 0]
        }
    }
    if {$mapped eq "" && $publicId ne ""} {
        variable systemGiven [expr {$systemId ne ""}]
        set mapped [LookUp $name public $publicId $catalogs 0]
    }
    set id [expr {$systemId ne "" ? $systemId : $publicId}]
    if {$mapped ne ""} {
        set path [LocalPath $mapped]
        if {$path eq ""} { Refuse $id "the catalog maps it to \"$mapped\", which is not a local file" }
        return [ReadFile $name $id $path 1]
    }
    if {$systemId eq ""} { Refuse $id "no catalog maps it, and it has no system identifier" }
    if {[string first # $systemId] >= 0} { Refuse $id "a system identifier has no fragment" }
    set path [LocalPath $absolute]
    if {$path eq ""} { Refuse $id "network and other non-file URIs are never read" }
    if {[file pathtype $path] ne "absolute"} {
        # Relative to a relative base: to the current directory, as the
        # base is; without a base, to the first directory.
        if {$base ne ""} {
            set path [file normalize $path]
        } elseif {[llength [dict get $state dirs]] == 0} {
            Refuse $id "a relative path needs a base or a directory"
        } else {
            set path [file join [lindex [dict get $state dirs] 0] $path]
        }
    }
    return [ReadFile $name $id $path 0]
}

proc ::vellox::resolver::NormalizePublicId {id} {
    string trim [regsub -all {[ \t\r\n]+} $id " "]
}

proc ::vellox::resolver::UnwrapUrn {urn} {
    set text [string range $urn 13 end]
    foreach {from to} {%2F / %3A : %3B ; %27 ' %3F ? %23 # %25 % + " " : // ; ::} {
        set text [string map -nocase [list $from $to] $text]
    }
    return $text
}

# ---------------------------------------------------------------------------
# Catalogs

# A catalog file read once, as an index: exact ids (system, public, uri:
# dicts from id to uri), prefixes and suffixes (rewriteSystem, systemSuffix,
# delegatePublic, delegateSystem: lists of key and value), nextCatalog (a
# list). Values are made absolute against the entry's base.
proc ::vellox::resolver::Entries {name file} {
    upvar 0 $name state
    if {[dict exists $state loaded $file]} { return [dict get $state loaded $file] }
    # Marked first, so that a catalog that names itself is read once.
    dict set state loaded $file [EmptyIndex]
    if {[catch {RealPath $file} real] || ![file isfile $real]} {
        return -code error -errorcode [list VELLOX RESOLVER CATALOG $file] \
            "catalog \"$file\" is not a readable file"
    }
    variable index [EmptyIndex]
    variable bases [list $file]
    variable prefers [list public]
    set p [vellox::parser -parser sprax \
        -startcommand ::vellox::resolver::CatalogStart \
        -endcommand ::vellox::resolver::CatalogEnd]
    set code [catch {$p parsefile $real} message]
    $p free
    if {$code} {
        return -code error -errorcode [list VELLOX RESOLVER CATALOG $file] \
            "catalog \"$file\" not read: $message"
    }
    dict set state loaded $file $index
    return $index
}

proc ::vellox::resolver::EmptyIndex {} {
    dict create system {} public {} publicUnlessSystem {} uri {} rewriteSystem {} systemSuffix {} \
        delegatePublic {} delegateSystem {} nextCatalog {}
}

# An attribute's value, or "".
proc ::vellox::resolver::Attribute {attributes key} {
    if {[dict exists $attributes $key]} { return [dict get $attributes $key] }
    return ""
}

proc ::vellox::resolver::CatalogStart {element attributes} {
    variable index
    variable bases
    variable prefers
    set local [lindex [split $element :] end]
    set base [lindex $bases end]
    if {[dict exists $attributes xml:base]} {
        set base [Join $base [dict get $attributes xml:base]]
    }
    lappend bases $base
    set prefer [lindex $prefers end]
    if {[dict exists $attributes prefer]} { set prefer [dict get $attributes prefer] }
    lappend prefers $prefer
    switch -- $local {
        public - system - uri {
            set key [Attribute $attributes [dict get {public publicId system systemId uri name} $local]]
            if {$local eq "public"} { set key [NormalizePublicId $key] }
            # The first entry for an id binds. A public entry under
            # prefer="system" is passed over when a system id is given.
            if {$local eq "public" && $prefer eq "system"} { set local publicUnlessSystem }
            if {![dict exists $index $local $key]} {
                dict set index $local $key [Join $base [Attribute $attributes uri]]
            }
        }
        rewriteSystem {
            dict lappend index rewriteSystem [Attribute $attributes systemIdStartString] \
                [Join $base [Attribute $attributes rewritePrefix]]
        }
        systemSuffix {
            dict lappend index systemSuffix [Attribute $attributes systemIdSuffix] \
                [Join $base [Attribute $attributes uri]]
        }
        delegatePublic {
            dict lappend index delegatePublic \
                [NormalizePublicId [Attribute $attributes publicIdStartString]] \
                [Join $base [Attribute $attributes catalog]]
        }
        delegateSystem {
            dict lappend index delegateSystem [Attribute $attributes systemIdStartString] \
                [Join $base [Attribute $attributes catalog]]
        }
        nextCatalog {
            dict lappend index nextCatalog [Join $base [Attribute $attributes catalog]]
        }
    }
}

proc ::vellox::resolver::CatalogEnd {element} {
    variable bases
    variable prefers
    set bases [lrange $bases 0 end-1]
    set prefers [lrange $prefers 0 end-1]
}

# The uri the catalogs map an id of `kind` (system or public) to, or "".
# Each catalog is searched in turn: its direct entries, then the catalogs
# it delegates to (which then decide alone), then its next catalogs.
proc ::vellox::resolver::LookUp {name kind id catalogs depth} {
    variable maxCatalogDepth
    if {$depth > $maxCatalogDepth} { return "" }
    foreach catalog $catalogs {
        set file [LocalPath $catalog]
        if {$file eq ""} { continue }
        set index [Entries $name $file]
        set found [Direct $kind $id $index]
        if {$found ne ""} { return $found }
        set delegates {}
        foreach {key value} [dict get $index delegate[string totitle $kind]] {
            if {$key ne "" && [string first $key $id] == 0} {
                lappend delegates [list [string length $key] $value]
            }
        }
        if {[llength $delegates]} {
            set ordered [lmap d [lsort -integer -decreasing -index 0 $delegates] {lindex $d 1}]
            return [LookUp $name $kind $id $ordered [expr {$depth + 1}]]
        }
        set next [dict get $index nextCatalog]
        if {[llength $next]} {
            set found [LookUp $name $kind $id $next [expr {$depth + 1}]]
            if {$found ne ""} { return $found }
        }
    }
    return ""
}

# A match among one catalog's own entries: exact, then the longest
# rewrite prefix, then the longest suffix; a system id is a URI too, which
# uri entries map when nothing else does.
proc ::vellox::resolver::Direct {kind id index} {
    variable systemGiven
    if {[dict exists $index $kind $id]} { return [dict get $index $kind $id] }
    if {$kind eq "public"} {
        if {!$systemGiven && [dict exists $index publicUnlessSystem $id]} {
            return [dict get $index publicUnlessSystem $id]
        }
        return ""
    }
    set best ""
    set bestLength 0
    foreach {key value} [dict get $index rewriteSystem] {
        set n [string length $key]
        if {$n > $bestLength && [string first $key $id] == 0} {
            set bestLength $n
            set best $value[string range $id $n end]
        }
    }
    if {$best ne ""} { return $best }
    set bestLength 0
    foreach {key value} [dict get $index systemSuffix] {
        set n [string length $key]
        if {$n > $bestLength && [string range $id end-[expr {$n - 1}] end] eq $key} {
            set bestLength $n
            set best $value
        }
    }
    if {$best ne ""} { return $best }
    if {[dict exists $index uri $id]} { return [dict get $index uri $id] }
    return ""
}
