# The reference tree builder: the nodes of vellox::tree made in Tcl from a
# parser's callbacks, as a careful script would make them. The tests hold
# the C builder to it; the benchmarks time the two against each other.
#
#   treeref::parser ?-ignorewhitespace bool? ?-keepcomments bool? ?-option value ...?
# makes a vellox::parser (the other options are its own) whose callbacks
# build the tree; after the parse, [treeref::result] is the document
# element's node.
#
#   treeref::tree ?options? data
# does both for a document given whole.

namespace eval treeref {
    variable children {}   ;# the children of the innermost open element
    variable parents {}    ;# the children lists of the elements around it
    variable open {}       ;# name and attributes of each open element
    variable text ""       ;# the text run not yet a node
    variable ignoreWhitespace 0
    variable root {}
}

proc treeref::parser {args} {
    variable ignoreWhitespace 0
    set keep 0
    set options {}
    foreach {option value} $args {
        switch -- $option {
            -ignorewhitespace { set ignoreWhitespace $value }
            -keepcomments { set keep $value }
            default { lappend options $option $value }
        }
    }
    reset
    set callbacks [list -startcommand treeref::start -endcommand treeref::end \
                       -textcommand treeref::text -defaultcommand treeref::default]
    if {$keep} {
        lappend callbacks -commentcommand treeref::comment -picommand treeref::pi
    }
    return [vellox::parser {*}$callbacks {*}$options]
}

proc treeref::tree {args} {
    set p [parser {*}[lrange $args 0 end-1]]
    try {
        $p parse [lindex $args end]
    } finally {
        $p free
    }
    return [result]
}

proc treeref::reset {} {
    variable children {}
    variable parents {}
    variable open {}
    variable text ""
    variable root {}
}

proc treeref::result {} {
    variable root
    return $root
}

# The run of text ends at the next markup that becomes a node.
proc treeref::flush {} {
    variable text
    variable children
    variable ignoreWhitespace
    if {$text eq ""} return
    if {!$ignoreWhitespace || ![regexp {^[ \t\n\r]*$} $text]} {
        lappend children [list #text $text]
    }
    set text ""
}

proc treeref::start {name attributes} {
    variable children
    variable parents
    variable open
    flush
    lappend parents $children
    set children {}
    lappend open [list $name $attributes]
}

proc treeref::end {name} {
    variable children
    variable parents
    variable open
    variable root
    flush
    lassign [lindex $open end] name attributes
    set open [lreplace $open[set open {}] end end]
    set node [list $name $attributes $children]
    set children [lindex $parents end]
    set parents [lreplace $parents[set parents {}] end end]
    if {[llength $open]} {
        lappend children $node
    } else {
        set root $node
    }
}

proc treeref::text {data} {
    variable open
    variable text
    if {[llength $open]} { append text $data }
}

proc treeref::comment {data} {
    variable open
    variable children
    if {![llength $open]} return
    flush
    lappend children [list #comment $data]
}

proc treeref::pi {target data} {
    variable open
    variable children
    if {![llength $open]} return
    flush
    lappend children [list #pi $target $data]
}

# Inside an element, only a reference left unexpanded becomes a node.
proc treeref::default {data} {
    variable open
    variable children
    if {[llength $open] && [regexp {^&([^#;][^;]*);$} $data -> name]} {
        flush
        lappend children [list #entityref $name]
    }
}
