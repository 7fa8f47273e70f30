# The pull reader against the callbacks for the same events: no-op procs
# for start, end and text (whole runs, -coalescetext 1) against a loop that
# asks a reader for every event, on the same file.
#
#   tclsh8.6 tcl_reader.tcl FILE ?RUNS?
#   tclsh8.6 tcl_reader.tcl -memory FILE
# with TCLLIBPATH naming the build tree. -memory pulls the file once and
# gives the peak resident memory against the interpreter's before.
package require xml::sprax

proc peakKiB {} {
    set f [open /proc/self/status]
    set status [read $f]
    close $f
    regexp {VmHWM:\s+(\d+)} $status -> kib
    return $kib
}

proc pullAll {file} {
    set r [vellox::reader -file $file]
    set n 0
    while {[llength [$r next]]} { incr n }
    $r free
    return $n
}

if {[lindex $argv 0] eq "-memory"} {
    set file [lindex $argv 1]
    set idle [peakKiB]
    set t0 [clock milliseconds]
    set n [pullAll $file]
    set t [expr {[clock milliseconds] - $t0}]
    puts [format "reader, %s (%.0f MiB): %d events in %.1f s; peak resident %.1f MiB, %.1f MiB over the idle interpreter (target under 32)" \
              [file tail $file] [expr {[file size $file] / 1048576.0}] $n [expr {$t / 1000.0}] \
              [expr {[peakKiB] / 1024.0}] [expr {([peakKiB] - $idle) / 1024.0}]]
    exit
}

lassign $argv file runs
if {$runs eq ""} { set runs 5 }

proc onStart {name attributes} {}
proc onEnd {name} {}
proc onText {text} {}

proc best {script} {
    set best {}
    for {set i 0} {$i < $::runs} {incr i} {
        set t0 [clock microseconds]
        set result [uplevel #0 $script]
        set t [expr {[clock microseconds] - $t0}]
        if {$best eq {} || $t < $best} { set best $t }
    }
    return $best
}

set callbacks [best {
    set p [vellox::parser -parser sprax -coalescetext 1 -startcommand onStart \
               -endcommand onEnd -textcommand onText]
    $p parsefile $file
    $p free
}]
set events [pullAll $file]
set reader [best { pullAll $file }]
puts [format "reader on %s: %d events; callbacks %.1f ms (%.2f M events/s), reader %.1f ms (%.2f M events/s): %.2f x the callbacks (target at most 1.3)" \
          [file tail $file] $events [expr {$callbacks / 1000.0}] [expr {double($events) / $callbacks}] \
          [expr {$reader / 1000.0}] [expr {double($events) / $reader}] [expr {double($reader) / $callbacks}]]
