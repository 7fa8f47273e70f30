# How fast a stop reaches the engine: parse of a whole document whose first
# callback fails, breaks or resets the parser, against the same parse with a
# callback that does nothing. A stop should cost next to nothing: the engine
# reads no more of the piece once the callback has stopped the document.
#
#   tclsh8.6 tcl_stop.tcl FILE ?RUNS?
# with TCLLIBPATH naming the build tree.
package require xml::sprax

lassign $argv file runs
if {$runs eq ""} { set runs 5 }

set f [open $file rb]
set data [read $f]
close $f
# A string, as a script would have it, not a byte array.
set data [encoding convertfrom utf-8 $data]

proc onStart {name attributes} {}

proc best {script} {
    set best {}
    for {set i 0} {$i < $::runs} {incr i} {
        set t0 [clock microseconds]
        uplevel #0 $script
        set t [expr {[clock microseconds] - $t0}]
        if {$best eq {} || $t < $best} { set best $t }
    }
    return $best
}

set full [best {
    set p [vellox::parser -parser sprax -startcommand onStart]
    $p parse $data
    $p free
}]
puts [format "stop on %s (%d characters): whole parse %.1f ms" [file tail $file] \
          [string length $data] [expr {$full / 1000.0}]]
foreach {kind body} {
    error {error stop}
    break {return -code break}
    reset {$::p reset}
} {
    proc stopper {name attributes} $body
    set t [best {
        set p [vellox::parser -parser sprax -startcommand stopper]
        catch {$p parse $data}
        $p free
    }]
    puts [format "  %-6s in the first callback: %.3f ms, %.3f%% of the whole parse (target well under 1%%)" \
              $kind [expr {$t / 1000.0}] [expr {100.0 * $t / $full}]]
}
