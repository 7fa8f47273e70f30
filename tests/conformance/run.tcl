# Runs the XML conformance suite through xml::sprax and judges every test as
# a non-validating parser must be judged:
#   not-wf           must be rejected
#   valid, invalid   must be accepted; where the test names an OUTPUT file and
#                    its DTD is read (or it needs no parameter entity), our
#                    canonical form of what the parser reported must equal
#                    that file byte for byte
#   error            either answer is fine (counted with the out of scope)
# Tests of Namespaces in XML 1.0 (and its errata) are read with -namespaces
# on. The XML 1.0 tests are read with it off, and those the catalogue marks
# namespace-well-formed once more with it on, where only the verdict counts
# (names and xmlns attributes are reported differently there).
# A test runs with -edition 4 and -edition 5 unless its EDITION attribute
# names only one of them (the suite marks tests for editions 1-4 or for 5),
# and must pass in each. Tests for other versions of XML and of namespaces
# are out of scope; so are the per-test exceptions of excluded.txt, each
# with its reason.
#
#   tclsh run.tcl ?-suite DIR? ?-zip ARCHIVE? ?-excluded FILE? ?-pieces N?
#                 ?-paramentities needed|always|never? ?-only ID-PATTERN? ?-verbose?
#
# -suite is the directory that holds (or will hold) xmlconf/; with -zip the
# archive is unpacked there first when the catalogue is missing. Where
# fetch.sh could not get the suite it left the reason in
# xmlconf.unavailable beside it: the run then says it was skipped and why,
# and exits 77.
# -pieces N feeds each document in pieces of N bytes (with -final 0, then an
# empty final piece) instead of reading it with parsefile; the verdicts must
# not change.
# -paramentities says which tests are read with their DTD (the external
# subset, parameter entities and external entities from the suite's files,
# -paramentityparsing always): those whose ENTITIES say they need parameter
# entities (needed, the default), every test, or none.
# Exits 1 when an in-scope test that is not excused fails. Tests whose
# files this copy of the suite lacks are listed by name and not judged.

package require xml::sprax

namespace eval conf {
    variable here [file dirname [file normalize [info script]]]
    variable compared 0  ;# tests whose canonical form was compared
    variable opt
    array set opt [list -suite [pwd] -zip "" -excluded [file join $here excluded.txt] \
                       -pieces 0 -only * -verbose 0 -paramentities needed]
}

proc conf::usage {} {
    puts stderr "usage: tclsh run.tcl ?-suite DIR? ?-zip ARCHIVE? ?-excluded FILE?\
                 ?-pieces N? ?-paramentities needed|always|never? ?-only ID-PATTERN? ?-verbose?"
    exit 2
}

proc conf::readBytes {path} {
    set f [open $path rb]
    try { return [read $f] } finally { close $f }
}

# --- the catalogue ---------------------------------------------------------

# Resolves a relative reference against a directory the way the catalogue's
# URIs need it: plain relative paths, no schemes.
proc conf::resolve {dir ref} {
    if {$ref eq ""} { return $dir }
    return [file normalize [file join $dir $ref]]
}

# The catalogue arrives as one document whose collections are external
# entities. A TEST's URI is relative to its base URI: the nearest xml:base
# around it, else the entity that holds it (so a collection file's own
# location counts, whatever xml:base its reference stood in). An entity's
# elements begin one level below the element that held the reference; the
# framework reads the entity during the reference, so the entity's base
# applies to the elements that begin at that depth until its parent closes
# or the next entity begins there.
proc conf::readCatalogue {path} {
    variable cat
    array unset cat
    set cat(tests) {}
    set cat(stack) [list [list [file dirname $path] ""]] ;# {base collection} per open element
    set cat(entityAt) {}                                ;# depth -> {base collection}
    set p [vellox::parser -baseurl $path \
               -entityrefcommand conf::catalogueEntity \
               -startcommand conf::catalogueStart \
               -endcommand conf::catalogueEnd]
    try {
        $p parsefile $path
    } on error {msg} {
        puts stderr "cannot read the catalogue $path: $msg"
        exit 2
    } finally {
        $p free
    }
    return $cat(tests)
}

proc conf::catalogueEntity {base systemId publicId} {
    variable cat
    set file [resolve [file dirname $base] $systemId]
    set depth [llength $cat(stack)]
    dict set cat(entityAt) $depth [list [file dirname $file] $systemId]
    # Handed over open: the framework reads it in pieces and closes it.
    return -channel 1 [open $file rb]
}

proc conf::catalogueStart {name attributes} {
    variable cat
    set depth [llength $cat(stack)]
    lassign [lindex $cat(stack) end] base collection
    if {[dict exists $cat(entityAt) $depth]} {
        lassign [dict get $cat(entityAt) $depth] base collection
    }
    if {[dict exists $attributes xml:base]} {
        set base [resolve $base [dict get $attributes xml:base]]
    }
    lappend cat(stack) [list $base $collection]
    if {$name eq "TEST"} {
        # Defaults of the catalogue's DTD, which is an external subset.
        set t [dict merge {ENTITIES none RECOMMENDATION XML1.0 NAMESPACE yes} $attributes]
        dict set t file [resolve $base [dict get $t URI]]
        if {[dict exists $t OUTPUT]} {
            dict set t outputFile [resolve $base [dict get $t OUTPUT]]
        }
        dict set t collection $collection
        lappend cat(tests) $t
    }
}

proc conf::catalogueEnd {name} {
    variable cat
    set depth [llength $cat(stack)]
    set cat(stack) [lrange $cat(stack) 0 end-1]
    dict unset cat(entityAt) $depth
}

# --- scope -----------------------------------------------------------------

# What the catalogue's own attributes put out of scope, or "".
proc conf::scopeReason {t} {
    if {[dict exists $t VERSION] && "1.0" ni [dict get $t VERSION]} {
        return "XML 1.1"
    }
    switch -- [dict get $t RECOMMENDATION] {
        XML1.1 { return "XML 1.1" }
        NS1.1 { return "Namespaces in XML 1.1" }
    }
    if {[llength [editions $t]] == 0} {
        return "only for editions the parser has no rules of"
    }
    if {[dict get $t TYPE] eq "error"} {
        return "error: either answer is allowed"
    }
    return ""
}

# The editions a test is run with: those of its EDITION attribute whose name
# rules the parser has, or both when the test holds in every edition.
proc conf::editions {t} {
    if {![dict exists $t EDITION]} { return {4 5} }
    set editions {}
    foreach edition {4 5} {
        if {$edition in [dict get $t EDITION]} { lappend editions $edition }
    }
    return $editions
}

# The suite's catalogue under `suite`, unpacked there from `zip` first when
# it is missing. Where fetch.sh could not get the suite, says that `what`
# was skipped and why, and exits 77.
proc conf::findCatalogue {suite zip what} {
    set catalogue [file join $suite xmlconf xmlconf.xml]
    set unavailable [file join $suite xmlconf.unavailable]
    if {![file exists $catalogue] && $zip eq "" && [file exists $unavailable]} {
        set f [open $unavailable r]
        set why [string trim [read $f]]
        close $f
        puts "$what SKIPPED: the suite is not in $suite/xmlconf: $why"
        exit 77
    }
    if {![file exists $catalogue]} {
        if {$zip eq ""} {
            puts stderr "no catalogue at $catalogue and no archive to unpack"
            exit 2
        }
        file mkdir $suite
        exec unzip -q -o [file normalize $zip] -d $suite
    }
    return $catalogue
}

# excluded.txt: "ID reason..." per line; # starts a comment.
proc conf::readExcluded {path} {
    set excluded [dict create]
    if {![file exists $path]} { return $excluded }
    set f [open $path r]
    fconfigure $f -encoding utf-8
    set n 0
    while {[gets $f line] >= 0} {
        incr n
        set line [string trim $line]
        if {$line eq "" || [string index $line 0] eq "#"} continue
        if {![regexp {^(\S+)\s+(.+)$} $line -> id reason]} {
            puts stderr "$path:$n: want a test id and a reason"
            exit 2
        }
        if {[dict exists $excluded $id]} {
            puts stderr "$path:$n: $id is listed twice"
            exit 2
        }
        dict set excluded $id $reason
    }
    close $f
    return $excluded
}

# --- one test --------------------------------------------------------------

# The canonical form of the suite: PIs and the document element with its
# content, attributes sorted by name; when notations were declared, a
# document type declaration listing them (sorted) stands where the
# declaration ended.
namespace eval conf::canon {
    variable out {}        ;# pieces of the canonical form
    variable notations {}  ;# name -> {systemId publicId}
}

proc conf::canon::reset {} {
    variable out {}
    variable notations [dict create]
}

proc conf::canon::escape {text} {
    string map {& &amp; < &lt; > &gt; \" &quot; \t &#9; \n &#10; \r &#13;} $text
}

proc conf::canon::start {name attributes} {
    variable out
    set s "<$name"
    foreach {n v} [lsort -stride 2 -index 0 $attributes] {
        append s " $n=\"[escape $v]\""
    }
    lappend out "$s>"
}

proc conf::canon::end {name} {
    variable out
    lappend out "</$name>"
}

proc conf::canon::text {text} {
    variable out
    lappend out [escape $text]
}

proc conf::canon::pi {target data} {
    variable out
    lappend out "<?$target $data?>"
}

proc conf::canon::notation {name base systemId publicId} {
    variable notations
    dict set notations $name [list $systemId $publicId]
}

proc conf::canon::doctypeEnd {} {
    variable out
    variable notations
    if {[dict size $notations] == 0} return
    set s "<!DOCTYPE $::conf::canon::doctypeName \[\n"
    foreach name [lsort [dict keys $notations]] {
        lassign [dict get $notations $name] systemId publicId
        if {$publicId eq ""} {
            append s "<!NOTATION $name SYSTEM '$systemId'>\n"
        } elseif {$systemId eq ""} {
            append s "<!NOTATION $name PUBLIC '$publicId'>\n"
        } else {
            append s "<!NOTATION $name PUBLIC '$publicId' '$systemId'>\n"
        }
    }
    lappend out "$s\]>\n"
}

proc conf::canon::doctypeStart {name} {
    set ::conf::canon::doctypeName $name
}

proc conf::canon::result {} {
    variable out
    encoding convertto utf-8 [join $out ""]
}

# External general entities, read relative to the base of their declaration
# (the test document, whose path is the parser's base URL).
proc conf::testEntity {base systemId publicId} {
    set file [resolve [file dirname $base] $systemId]
    if {![file readable $file]} {
        return -code error -errorcode [list CONFORMANCE NOENTITY $file] \
            "cannot read entity $systemId"
    }
    return [readBytes $file]
}

# Whether the test is read with its DTD: always, never, or when the
# catalogue says that it needs parameter entities.
proc conf::readsDtd {t} {
    switch -- $::conf::opt(-paramentities) {
        always { return 1 }
        never { return 0 }
    }
    expr {[dict get $t ENTITIES] in {parameter both}}
}

# A test of the namespace rules themselves.
proc conf::namespaceTest {t} {
    expr {[dict get $t RECOMMENDATION] in {NS1.0 NS1.0-errata1e}}
}

# The files of a test that this copy of the suite does not hold: the
# document, and the expected output where one is named.
proc conf::missingFiles {t} {
    set missing {}
    foreach key {file outputFile} {
        if {[dict exists $t $key] && ![file isfile [dict get $t $key]]} {
            lappend missing [dict get $t $key]
        }
    }
    return $missing
}

# Parses one test document, with -namespaces on when namespaces is 1 (by
# default for the tests of the namespace rules); gives {accepted message canonical-form}, with
# accepted -1 for a fault of the runner or the framework and -2 for an
# external entity file that this copy of the suite lacks.
proc conf::parseTest {t {edition 4} {namespaces {}}} {
    canon::reset
    if {$namespaces eq ""} { set namespaces [namespaceTest $t] }
    set options [list -edition $edition -baseurl [dict get $t file] -namespaces $namespaces \
                     -startcommand conf::canon::start \
                     -endcommand conf::canon::end \
                     -textcommand conf::canon::text \
                     -picommand conf::canon::pi \
                     -notationdeclcommand conf::canon::notation \
                     -doctypestartcommand conf::canon::doctypeStart \
                     -doctypeendcommand conf::canon::doctypeEnd]
    if {[readsDtd $t]} {
        # The external subset and parameter entities, and general entities
        # with them, from the suite's files.
        lappend options -paramentityparsing always -entityrefcommand conf::testEntity
    } elseif {[dict get $t ENTITIES] in {general both}} {
        lappend options -entityrefcommand conf::testEntity
    }
    set p [vellox::parser {*}$options]
    set step $::conf::opt(-pieces)
    try {
        if {$step > 0} {
            set data [readBytes [dict get $t file]]
            for {set at 0} {$at < [string length $data]} {incr at $step} {
                $p parse -final 0 [string range $data $at [expr {$at + $step - 1}]]
            }
            $p parse -final 1 [binary format a0 ""]
        } else {
            $p parsefile [dict get $t file]
        }
        return [list 1 "" [canon::result]]
    } trap {VELLOX PARSE} {msg} {
        return [list 0 $msg ""]
    } trap {CONFORMANCE NOENTITY} {msg opts} {
        return [list -2 [lindex [dict get $opts -errorcode] 2] ""]
    } on error {msg opts} {
        # Anything else is the runner's trouble or a framework fault; it
        # counts as a failure of the test, whatever its type.
        return [list -1 "[dict get $opts -errorcode]: $msg" ""]
    } finally {
        $p free
    }
}

# Gives "" when the test passed in each of its editions, else what went
# wrong in the first that failed; {-2 FILE} when an entity file the test
# reads is not in this copy of the suite.
proc conf::judge {t} {
    foreach edition [editions $t] {
        set problem [judgeEdition $t $edition]
        if {[string is list $problem] && [lindex $problem 0] eq "-2"} { return $problem }
        if {$problem ne ""} { return "(edition $edition) $problem" }
    }
    return ""
}

proc conf::judgeEdition {t edition} {
    lassign [parseTest $t $edition] accepted message canonical
    if {$accepted == -2} { return [list -2 $message] }
    if {$accepted < 0} { return $message }
    switch -- [dict get $t TYPE] {
        not-wf {
            if {$accepted} { return "accepted a document that is not well-formed" }
            return ""
        }
        valid - invalid {
            if {!$accepted} { return $message }
            if {![dict exists $t outputFile]
                || (![readsDtd $t] && [dict get $t ENTITIES] in {parameter both})} {
                return ""
            }
            set expected [readBytes [dict get $t outputFile]]
            incr ::conf::compared
            if {$canonical ne $expected} {
                return "canonical form differs: want [shorten $expected] got [shorten $canonical]"
            }
            return ""
        }
    }
    return ""
}

# The verdict on a namespace-well-formed XML 1.0 test with -namespaces on;
# "" when it is the same as without (in the first of its editions).
proc conf::judgeWithNamespaces {t} {
    lassign [parseTest $t [lindex [editions $t] 0] 1] accepted message
    if {$accepted < 0} { return "with -namespaces 1: $message" }
    set wanted [expr {[dict get $t TYPE] ne "not-wf"}]
    if {$accepted == $wanted} { return "" }
    if {$accepted} { return "with -namespaces 1: accepted a document that is not well-formed" }
    return "with -namespaces 1: $message"
}

# One line of bytes for a failure report.
proc conf::shorten {bytes} {
    set s [string map {\n \\n \r \\r \t \\t} [encoding convertfrom utf-8 $bytes]]
    if {[string length $s] > 160} { set s "[string range $s 0 156]..." }
    return "\"$s\""
}

# --- the run ---------------------------------------------------------------

proc conf::main {argv} {
    variable opt
    for {set i 0} {$i < [llength $argv]} {incr i} {
        set key [lindex $argv $i]
        if {$key eq "-verbose"} { set opt(-verbose) 1; continue }
        if {![info exists opt($key)] || $i + 1 >= [llength $argv]} usage
        set opt($key) [lindex $argv [incr i]]
    }
    if {![string is integer -strict $opt(-pieces)] || $opt(-pieces) < 0} usage

    set suite [file normalize $opt(-suite)]
    set catalogue [conf::findCatalogue $suite $opt(-zip) "conformance tests"]

    if {$opt(-paramentities) ni {needed always never}} usage
    set excluded [readExcluded $opt(-excluded)]
    set tests [readCatalogue $catalogue]
    set source [file join $suite xmlconf .package]
    if {[file exists $source]} {
        set f [open $source r]
        set source "[lindex [split [read $f]] 0] (npm)"
        close $f
    } else {
        set source "a copy not fetched by fetch.sh"
    }
    puts "suite: $catalogue, [llength $tests] tests, from $source"

    set collections {}
    array set count {}
    set failures {}
    set stale {}
    set lacking {}
    set seen [dict create]
    foreach t $tests {
        set id [dict get $t ID]
        dict set seen $id 1
        if {![string match $opt(-only) $id]} continue
        set c [dict get $t collection]
        if {$c ni $collections} {
            lappend collections $c
            foreach k {pass fail out} { set count($c,$k) 0 }
        }
        set missing [missingFiles $t]
        if {[llength $missing]} {
            lappend lacking [list $id $missing]
            continue
        }
        set reason [scopeReason $t]
        if {$reason ne ""} {
            # Out of scope, but still parsed: a crash or a runner fault shows.
            lassign [parseTest $t] accepted message
            if {$accepted == -2} {
                lappend lacking [list $id [list $message]]
                continue
            }
            if {$accepted < 0} {
                incr count($c,fail)
                lappend failures "$id [dict get $t TYPE] [dict get $t file]: $message"
                continue
            }
            incr count($c,out)
            if {$opt(-verbose)} {
                puts "out  $id ($reason): [expr {$accepted ? "accepted" : "rejected: $message"}]"
            }
            continue
        }
        set problem [judge $t]
        if {[lindex $problem 0] eq "-2" && [llength $problem] == 2} {
            lappend lacking [list $id [lrange $problem 1 1]]
            continue
        }
        if {$problem eq "" && ![namespaceTest $t] && [dict get $t NAMESPACE] eq "yes"} {
            set problem [judgeWithNamespaces $t]
        }
        if {[dict exists $excluded $id]} {
            incr count($c,out)
            if {$problem eq ""} {
                lappend stale "$id ([dict get $excluded $id])"
            }
            continue
        }
        if {$problem eq ""} {
            incr count($c,pass)
            if {$opt(-verbose)} { puts "ok   $id" }
        } else {
            incr count($c,fail)
            lappend failures "$id [dict get $t TYPE] [dict get $t file]: $problem"
        }
    }

    set totals {0 0 0}
    puts [format "%-42s %6s %6s %6s" collection passed failed out]
    foreach c $collections {
        puts [format "%-42s %6d %6d %6d" $c $count($c,pass) $count($c,fail) $count($c,out)]
        lset totals 0 [expr {[lindex $totals 0] + $count($c,pass)}]
        lset totals 1 [expr {[lindex $totals 1] + $count($c,fail)}]
        lset totals 2 [expr {[lindex $totals 2] + $count($c,out)}]
    }
    puts [format "%-42s %6d %6d %6d" total {*}$totals]
    puts "canonical forms compared: $::conf::compared"
    if {[llength $lacking]} {
        puts "\nnot run, their files are missing from this copy of the suite\
              ([llength $lacking] tests):"
        foreach entry $lacking {
            lassign $entry id files
            set shown {}
            foreach file $files {
                lappend shown [string range $file [string length $suite/] end]
            }
            puts "  $id: [join $shown {, }]"
        }
    } else {
        puts "every file the catalogue names is present"
    }

    foreach id [dict keys $excluded] {
        if {![dict exists $seen $id]} { lappend stale "$id (no such test)" }
    }
    if {[llength $stale]} {
        puts "\nexcused but passing or unknown (remove from [file tail $opt(-excluded)]):"
        foreach s $stale { puts "  $s" }
    }
    if {[llength $failures]} {
        puts "\nfailures:"
        foreach f $failures { puts "  $f" }
        exit 1
    }
    exit 0
}

# Sourced by another script, the procedures are there and nothing runs.
if {[file normalize $::argv0] eq [file normalize [info script]]} {
    conf::main $argv
}
