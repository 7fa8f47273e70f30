# Whole text runs against today's fragments: the callback route (no-op procs
# for start, end and text) with -coalescetext 1, and with -ignorewhitespace
# too, against the route without them, on the same document.
#
#   tclsh8.6 tcl_text.tcl FILE ?RUNS?
# with TCLLIBPATH naming the build tree.
package require xml::sprax

lassign $argv file runs
if {$runs eq ""} { set runs 5 }

proc onStart {name attributes} {}
proc onEnd {name} {}
proc onText {text} { incr ::texts }

proc best {options} {
    set best {}
    for {set i 0} {$i < $::runs} {incr i} {
        set ::texts 0
        set p [vellox::parser -parser sprax -startcommand onStart -endcommand onEnd \
                   -textcommand onText {*}$options]
        set t0 [clock microseconds]
        $p parsefile $::file
        set t [expr {[clock microseconds] - $t0}]
        $p free
        if {$best eq {} || $t < $best} { set best $t }
    }
    return [list $best $::texts]
}

lassign [best {}] base baseCalls
puts [format "text runs on %s: fragments %.1f ms, %d text calls" [file tail $file] \
          [expr {$base / 1000.0}] $baseCalls]
foreach options {{-coalescetext 1} {-coalescetext 1 -ignorewhitespace 1} {-ignorewhitespace 1}} {
    lassign [best $options] t calls
    puts [format "  %-36s %.1f ms, %d text calls, %.2f x the fragments' time" $options \
              [expr {$t / 1000.0}] $calls [expr {double($t) / $base}]]
}
