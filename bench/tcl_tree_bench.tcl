# Trees: the whole document as nested lists through vellox::tree (built in
# C) against the same lists built by the reference Tcl builder from
# callbacks (tests/tree_reference.tcl), and against the engine with no
# callbacks; then the memory of the tree.
#
#   tclsh8.6 tcl_tree_bench.tcl FILE ?RUNS?
# with TCLLIBPATH naming the build tree.
#
# The contenders are timed twice over, in interleaved rounds: all in one
# process, as before, and each in a process of its own. In one process each
# build starts on the heap the one before it let go, and Tcl's allocator
# hands out the reference builder's millions of freed objects in the
# scattered order they were freed in, so whichever runs after it pays
# cache misses that a program building its own trees would not. A process
# of its own builds its tree twice and times both: the first on a fresh
# heap, whose pages the kernel must still supply, the second on the heap
# its own contender let go, as in a program that builds tree after tree.
package require xml::sprax
source [file join [file dirname [file normalize [info script]]] .. tests tree_reference.tcl]

# The contenders; each gives its tree, which is let go outside its time.
proc build {name data} {
    switch -- $name {
        tree { return [vellox::tree $data] }
        reference { return [treeref::tree $data] }
        nocallbacks {
            set p [vellox::parser -parser sprax]
            $p parse $data
            $p free
            return {}
        }
    }
}

proc timeit {name data} {
    set t0 [clock microseconds]
    set result [build $name $data]
    set us [expr {[clock microseconds] - $t0}]
    unset result
    treeref::reset
    return $us
}

# A child: tclsh8.6 tcl_tree_bench.tcl --alone NAME FILE prints the
# microseconds of its first build, on a fresh heap, and of its second.
if {[lindex $argv 0] eq "--alone"} {
    lassign $argv -> name file
    set f [open $file rb]
    set data [read $f]
    close $f
    set first [timeit $name $data]
    puts "$first [timeit $name $data]"
    exit 0
}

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

set names {tree reference nocallbacks}
foreach name $names {
    set times($name) {}
    set fresh($name) {}
    set alone($name) {}
}
# Round 0 warms up; the order turns from round to round.
for {set r 0} {$r <= $runs} {incr r} {
    set n [llength $names]
    for {set k 0} {$k < $n} {incr k} {
        set name [lindex $names [expr {($k + $r) % $n}]]
        set us [timeit $name $data]
        if {$r > 0} { lappend times($name) $us }
    }
}
unset data
for {set r 0} {$r < $runs} {incr r} {
    set n [llength $names]
    for {set k 0} {$k < $n} {incr k} {
        set name [lindex $names [expr {($k + $r) % $n}]]
        lassign [exec [info nameofexecutable] [info script] --alone $name $file] first second
        lappend fresh($name) $first
        lappend alone($name) $second
    }
}

proc best {list} { tcl::mathfunc::min {*}$list }
proc median {list} {
    set s [lsort -real $list]
    set n [llength $s]
    expr {$n % 2 ? [lindex $s [expr {$n / 2}]] : ([lindex $s [expr {$n / 2 - 1}]] + [lindex $s [expr {$n / 2}]]) / 2.0}
}

proc report {heading var} {
    upvar #0 $var times
    global bytes
    puts $heading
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
}
report "All in one process, $runs interleaved rounds:" times
report "Each in a process of its own, its first build (a fresh heap), $runs interleaved rounds:" fresh
report "Each in a process of its own, its second build, $runs interleaved rounds:" alone
