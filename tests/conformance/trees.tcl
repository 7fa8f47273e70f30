# Trees of the conformance suite's well-formed documents: every in-scope
# valid or invalid test (the documents the suite runner accepts) is built by
# vellox::tree and by the reference builder of tests/tree_reference.tcl,
# with the default options and with comments, PIs and white-space removal
# on, in each edition the runner reads the test by, and the two must give
# the same node.
#
#   tclsh trees.tcl ?-suite DIR? ?-zip ARCHIVE? ?-excluded FILE? ?-only ID-PATTERN?
# Exits 1 when a document gives different nodes or fails in either builder.

set here [file dirname [file normalize [info script]]]
source [file join $here run.tcl]
source [file join $here .. tree_reference.tcl]
namespace eval trees {}

proc trees::compare {t options} {
    set file [dict get $t file]
    lappend options -baseurl $file
    if {[dict get $t ENTITIES] in {general both}} {
        lappend options -entityrefcommand conf::testEntity
    }
    set ours [catch {vellox::tree {*}$options -file $file} built]
    set p [treeref::parser {*}$options]
    set theirs [catch {$p parsefile $file} msg]
    $p free
    if {$ours || $theirs} {
        return "vellox::tree: [expr {$ours ? $built : "ok"}]; reference: [expr {$theirs ? $msg : "ok"}]"
    }
    if {$built ne [treeref::result]} {
        return "nodes differ: [conf::shorten [encoding convertto utf-8 $built]] against\
                [conf::shorten [encoding convertto utf-8 [treeref::result]]]"
    }
    return ""
}

proc trees::main {argv} {
    array set opt [list -suite [pwd] -zip "" -excluded $::conf::opt(-excluded) -only *]
    foreach {key value} $argv {
        if {![info exists opt($key)]} {
            puts stderr "usage: tclsh trees.tcl ?-suite DIR? ?-zip ARCHIVE? ?-excluded FILE? ?-only ID-PATTERN?"
            exit 2
        }
        set opt($key) $value
    }
    set suite [file normalize $opt(-suite)]
    set catalogue [conf::findCatalogue $suite $opt(-zip) "tree comparison"]
    set excluded [conf::readExcluded $opt(-excluded)]
    set compared 0
    set failures {}
    foreach t [conf::readCatalogue $catalogue] {
        set id [dict get $t ID]
        if {![string match $opt(-only) $id] || [dict exists $excluded $id]} continue
        if {[dict get $t TYPE] ni {valid invalid} || [conf::scopeReason $t] ne ""} continue
        # run.tcl names the tests whose files this copy lacks.
        if {[llength [conf::missingFiles $t]]} continue
        # In each edition the suite runner reads the test by.
        foreach edition [conf::editions $t] {
            foreach options [list "-edition $edition" \
                                 "-edition $edition -keepcomments 1 -ignorewhitespace 1"] {
                set problem [compare $t $options]
                if {$problem ne ""} {
                    lappend failures "$id {$options}: $problem"
                }
                incr compared
            }
        }
    }
    puts "trees compared: $compared"
    if {$compared == 0} {
        puts "no documents compared"
        exit 1
    }
    if {[llength $failures]} {
        puts "\nfailures:"
        foreach f $failures { puts "  $f" }
        exit 1
    }
    exit 0
}

trees::main $argv
