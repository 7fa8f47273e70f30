# Records of a document of records, generated while it is read (never held
# whole), handed to a -recordcommand that counts them: time per byte and the
# peak resident size over the idle tclsh.
#
#   tclsh8.6 tcl_records.tcl MIB ?RUNS?
# with TCLLIBPATH naming the build tree. Prints one line.
package require xml::sprax

lassign $argv mib runs
if {$runs eq ""} { set runs 1 }

proc kib {field} {
    set f [open /proc/self/status r]
    set status [read $f]
    close $f
    regexp "$field:\\s+(\\d+)" $status -> value
    return $value
}

# One block of records, about 64 KiB, repeated as often as the size asks.
set block ""
for {set i 0} {[string length $block] < 65536} {incr i} {
    append block "<record id=\"r$i\" type=\"order\" status=\"open\">\n" \
        " <customer id=\"c$i\" country=\"NO\" tier=\"gold\">Kari Nordmann</customer>\n" \
        " <line sku=\"SKU-$i\" qty=\"3\" price=\"12.50\">Widget &amp; bolt</line>\n" \
        " <total amount=\"37.50\" currency=\"NOK\"/>\n" \
        " <note lang=\"en\"><!\[CDATA\[fragile <glass>\]\]></note>\n" \
        "</record>\n"
}
set perBlock $i
set block [encoding convertto utf-8 $block]
set blocks [expr {max(1, int($mib * 1048576.0 / [string length $block]))}]

# A channel whose read gives the document: blocks, then the end tag. A read
# may give no more than it is asked for.
namespace eval gen {
    variable left 0     ;# blocks still to give after the current one
    variable current {} ;# what is left of the current piece
}
proc gen::chan {cmd chan args} {
    variable left
    variable current
    switch -- $cmd {
        initialize { return {initialize finalize watch read} }
        read {
            set count [lindex $args 0]
            if {[string length $current] == 0} {
                if {$left > 0} {
                    incr left -1
                    set current $::block
                } elseif {$left == 0} {
                    set left -1
                    set current [encoding convertto utf-8 "</records>\n"]
                } else {
                    return ""
                }
            }
            set piece [string range $current 0 $count-1]
            set current [string range $current $count end]
            return $piece
        }
    }
    return
}

proc count {node} { incr ::records }

set p [vellox::parser -recordelements record -recordcommand count]
set idle [kib VmRSS]
set best Inf
for {set r 0} {$r < $runs} {incr r} {
    set ::records 0
    set gen::left $blocks
    set gen::current {}
    set c [chan create read gen::chan]
    fconfigure $c -buffersize 65536
    set t0 [clock microseconds]
    $p parse -final 0 [encoding convertto utf-8 "<?xml version=\"1.0\"?>\n<records>\n"]
    $p parsechannel $c
    set us [expr {[clock microseconds] - $t0}]
    close $c
    $p reset
    set best [expr {min($best, $us)}]
    if {$::records != $blocks * $perBlock} {
        puts stderr "FAIL: $::records records, expected [expr {$blocks * $perBlock}]"
        exit 1
    }
}
$p free
set size [expr {$blocks * double([string length $block])}]
puts [format "records %7.0f MiB: %9d records, %.2f ns/byte (%.1f MB/s), peak %.1f MiB over the idle tclsh" \
          [expr {$size / 1048576}] $::records [expr {$best * 1000.0 / $size}] \
          [expr {$size / $best}] [expr {([kib VmHWM] - $idle) / 1024.0}]]
