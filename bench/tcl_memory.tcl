# Peak resident size of a tclsh that parses FILE with parsefile and no
# callbacks, over the same tclsh idle with the package loaded.
#   tclsh8.6 tcl_memory.tcl FILE
proc kib {field} {
    set f [open /proc/self/status r]
    set status [read $f]
    close $f
    regexp "$field:\\s+(\\d+)" $status -> value
    return $value
}

set bare [kib VmRSS]
package require xml::sprax
set file [lindex $argv 0]
set p [vellox::parser -parser sprax]
set idle [kib VmRSS]
set t0 [clock microseconds]
$p parsefile $file
set us [expr {[clock microseconds] - $t0}]
$p free
set peak [kib VmHWM]
puts [format "Tcl parsefile of %s (%.0f MiB) in %.1f s: idle tclsh %d KiB (%d KiB before the package), peak %d KiB, %.1f MiB over idle; target below 32 MiB" \
          [file tail $file] [expr {[file size $file] / 1048576.0}] [expr {$us / 1e6}] \
          $idle $bare $peak [expr {($peak - $idle) / 1024.0}]]
