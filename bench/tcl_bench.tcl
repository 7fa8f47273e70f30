# The whole package through vellox::parser, with no-op procs for start, end
# and text, against the floor: the same procs called as many times with the
# same arguments from C (spraxbench). The difference is what the engine, the
# module and the framework cost on top of the calls themselves.
#
#   tclsh8.6 tcl_bench.tcl FILE ?RUNS?
# with TCLLIBPATH naming the build tree and its bench directory.
package require xml::sprax
package require spraxbench

lassign $argv file runs
if {$runs eq ""} { set runs 7 }

proc onStart {name attributes} {}
proc onEnd {name} {}
proc onText {text} {}

proc countStart {name attributes} { incr ::seen(start) }
proc countEnd {name} { incr ::seen(end) }
proc countText {text} { incr ::seen(text) }

set f [open $file rb]
set data [read $f]
close $f
set bytes [string length $data]

# parse feeds a long value in pieces of 64 KiB (as parsefile feeds a file),
# and character data is reported piece by piece: the floor is recorded in
# the same pieces, so that it makes the same calls.
spraxbench::record recording $file 65536

# The floor must make exactly the calls the framework makes.
array set seen {start 0 end 0 text 0}
set p [vellox::parser -parser sprax -startcommand countStart -endcommand countEnd -textcommand countText]
$p parse $data
$p free
set expected [recording counts]
foreach {kind n} $expected {
    if {$seen($kind) != $n} {
        puts stderr "FAIL: the framework made $seen($kind) $kind calls, the floor $n"
        exit 1
    }
}
puts "Tcl level on [file tail $file] ($bytes bytes): calls $expected"

proc timeit {script} {
    set t0 [clock microseconds]
    uplevel #0 $script
    return [expr {[clock microseconds] - $t0}]
}

set contenders {
    package {
        set p [vellox::parser -parser sprax -startcommand onStart -endcommand onEnd -textcommand onText]
        $p parse $data
        $p free
    }
    parsefile {
        set p [vellox::parser -parser sprax -startcommand onStart -endcommand onEnd -textcommand onText]
        $p parsefile $file
        $p free
    }
    floor {
        recording replay onStart onEnd onText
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
        if {$r > 0} { lappend times($name) $us }
    }
}

proc best {list} { tcl::mathfunc::min {*}$list }
proc median {list} {
    set s [lsort -real $list]
    set n [llength $s]
    expr {$n % 2 ? [lindex $s [expr {$n / 2}]] : ([lindex $s [expr {$n / 2 - 1}]] + [lindex $s [expr {$n / 2}]]) / 2.0}
}

puts [format "%-12s %10s %10s %9s %9s" contender "best ms" "median ms" "MB/s" "x floor"]
set floor [best $times(floor)]
set floorMedian [median $times(floor)]
foreach {name label} {package "parse" parsefile "parsefile" floor "floor" nocallbacks "no procs"} {
    set b [best $times($name)]
    set m [median $times($name)]
    puts [format "%-12s %10.1f %10.1f %9.1f %9.2f" $label [expr {$b / 1000.0}] [expr {$m / 1000.0}] \
              [expr {$bytes / double($b)}] [expr {double($b) / $floor}]]
}
puts [format "Tcl level: parse %.2f x the callback floor (medians %.2f x); target at most 1.25" \
          [expr {[best $times(package)] / double($floor)}] \
          [expr {[median $times(package)] / double($floorMedian)}]]
# Each round runs every contender once, close together in time, so the
# ratio within a round is the least disturbed by a machine whose load drifts.
set paired {}
foreach p $times(package) f $times(floor) { lappend paired [expr {double($p) / $f}] }
puts [format "round by round: parse / floor median %.2f (lowest %.2f, highest %.2f, %d rounds)" \
          [median $paired] [best $paired] [tcl::mathfunc::max {*}$paired] [llength $paired]]
