# A DocBook 4.5 document read with its whole external DTD through the system
# catalog: the sprax tool (sprax --dtd check) against xmllint --noout
# --loaddtd --noent with the same catalog, on the same file, in the same run.
# Each program runs `rounds` times; the fastest run of each counts, wall
# clock, process start included.
#
#   tclsh docbook_bench.tcl TOOL WORKDIR ?rounds? ?megabytes?
#
# TOOL is tools/sprax; TCLLIBPATH must name the build tree.

lassign $argv tool work rounds megabytes
if {$rounds eq ""} { set rounds 7 }
if {$megabytes eq ""} { set megabytes 8 }
set catalog /etc/xml/catalog
set dtd /usr/share/xml/docbook/schema/dtd/4.5/docbookx.dtd
if {![file exists $catalog] || ![file exists $dtd] || [auto_execok xmllint] eq ""} {
    puts "DocBook 4.5 (docbook-xml), the system catalog or xmllint is missing; skipped"
    exit 0
}

# Chapters of sections of paragraphs with the entities DocBook's DTD
# declares, about `megabytes` MB.
set doc [file join $work docbook-$megabytes.xml]
if {![file exists $doc]} {
    file mkdir $work
    set f [open $doc.tmp w]
    fconfigure $f -encoding utf-8 -translation lf
    puts $f {<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE book PUBLIC "-//OASIS//DTD DocBook XML V4.5//EN"
  "http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd">
<book><title>A book</title>}
    set para {<para>Caf&eacute; &mdash; a paragraph with <emphasis>emphasis</emphasis>,\
a <ulink url="http://example.org/">link</ulink>, &copy; and &trade; and text\
enough that the text, not the tags, is most of it.</para>}
    set chapters [expr {max(1, int($megabytes * 1e6 / 21000))}]
    for {set c 0} {$c < $chapters} {incr c} {
        puts $f "<chapter id=\"c$c\"><title>Chapter $c</title>"
        for {set s 0} {$s < 10} {incr s} {
            puts $f "<section><title>Section $s</title>"
            for {set p 0} {$p < 10} {incr p} { puts $f $para }
            puts $f "</section>"
        }
        puts $f "</chapter>"
    }
    puts $f "</book>"
    close $f
    file rename -force $doc.tmp $doc
}

proc fastest {rounds command} {
    set best Inf
    for {set i 0} {$i < $rounds} {incr i} {
        set start [clock microseconds]
        if {[catch {exec {*}$command >/dev/null 2>@ stderr} message]} {
            puts "FAIL: $command: $message"
            exit 1
        }
        set best [expr {min($best, [clock microseconds] - $start)}]
    }
    return [expr {$best / 1e6}]
}

set env(XML_CATALOG_FILES) $catalog
set ours [fastest $rounds [list [info nameofexecutable] $tool --dtd --catalog $catalog check $doc]]
set theirs [fastest $rounds [list xmllint --noout --loaddtd --noent --nonet $doc]]
puts [format "%s (%.1f MB): sprax --dtd %.3f s, xmllint --loaddtd --noent %.3f s, xmllint/sprax %.2f" \
          [file tail $doc] [expr {[file size $doc] / 1e6}] $ours $theirs [expr {$theirs / $ours}]]
