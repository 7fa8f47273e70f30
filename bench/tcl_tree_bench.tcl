# Trees: the whole document as nested lists through vellox::tree (built in
# C) against the same lists built by the reference Tcl builder from
# callbacks (tests/tree_reference.tcl), and against the engine with no
# callbacks, in interleaved rounds of one run; then the memory of the tree.
#
#   tclsh8.6 tcl_tree_bench.tcl FILE ?RUNS?
# with TCLLIBPATH naming the build tree.
package require xml::sprax
source [file join [file dirname [file normalize [info script]]] .. tests tree_reference.tcl]

lassign $argv file runs
if {$runs eq ""} { set runs 5 }

proc kib {field} {
    set f [open /proc/self/status r]
    set status [read $f]
    close $f
    regexp "$field:\\s+(\\d+)" $status -> value
    return $value
}

set f [open $file rb]
set data [read $f]
close $f
set bytes [string length $data]

# Memory first, while the allocator holds nothing from earlier trees.
set before [kib VmRSS]
set tree [vellox::tree $data]
set after [kib VmRSS]
set elements 0
set texts 0
set textBytes 0
set queue [list $tree]
for {set i 0} {$i < [llength $queue]} {incr i} {
    set node [lindex $queue $i]
    if {[lindex $node 0] eq "#text"} {
        incr texts
        incr textBytes [string length [lindex $node 1]]
    } else {
        incr elements
        lappend queue {*}[lindex $node 2]
    }
}
unset queue node
set nodes [expr {$elements + $texts}]
set treeBytes [expr {($after - $before) * 1024.0}]
puts [format "Trees on %s (%d bytes): %d elements, %d text nodes (%d characters)" \
          [file tail $file] $bytes $elements $texts $textBytes]
puts [format "memory of the tree: %.1f MiB, %.0f bytes per node, %.1f times the document" \
          [expr {$treeBytes / 1048576}] [expr {$treeBytes / $nodes}] [expr {$treeBytes / $bytes}]]

if {$tree ne [treeref::tree $data]} {
    puts stderr "FAIL: vellox::tree and the reference builder give different trees"
    exit 1
}
unset tree
treeref::reset

proc timeit {script} {
    set t0 [clock microseconds]
    uplevel #0 $script
    return [expr {[clock microseconds] - $t0}]
}

# Each contender's tree is let go outside its time.
set contenders {
    tree {
        set result [vellox::tree $data]
    }
    reference {
        set result [treeref::tree $data]
    }
    nocallbacks {
        set p [vellox::parser -parser sprax]
        $p parse $data
        $p free
    }
}
set names [dict keys $contenders]
foreach name $names { set times($name) {} }
# Round 0 warms up; the order turns from round to round.
for {set r 0} {$r <= $runs} {incr r} {
    set n [llength $names]
    for {set k 0} {$k < $n} {incr k} {
        set name [lindex $names [expr {($k + $r) % $n}]]
        set us [timeit [dict get $contenders $name]]
        unset -nocomplain result
        treeref::reset
        if {$r > 0} { lappend times($name) $us }
    }
}

proc best {list} { tcl::mathfunc::min {*}$list }
proc median {list} {
    set s [lsort -real $list]
    set n [llength $s]
    expr {$n % 2 ? [lindex $s [expr {$n / 2}]] : ([lindex $s [expr {$n / 2 - 1}]] + [lindex $s [expr {$n / 2}]]) / 2.0}
}

puts [format "%-12s %10s %10s %9s" contender "best ms" "median ms" "MB/s"]
foreach {name label} {tree "vellox::tree" reference "Tcl builder" nocallbacks "no callbacks"} {
    set b [best $times($name)]
    puts [format "%-12s %10.1f %10.1f %9.1f" $label [expr {$b / 1000.0}] \
              [expr {[median $times($name)] / 1000.0}] [expr {$bytes / double($b)}]]
}
set paired {}
foreach t $times(tree) r $times(reference) { lappend paired [expr {double($r) / $t}] }
puts [format "vellox::tree is %.2f times faster than the Tcl builder (best; round by round median %.2f); target at least 8" \
          [expr {[best $times(reference)] / double([best $times(tree)])}] [median $paired]]
puts [format "vellox::tree takes %.2f times the engine with no callbacks (best)" \
          [expr {[best $times(tree)] / double([best $times(nocallbacks)])}]]
