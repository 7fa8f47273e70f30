# Times `sprax check -j N` for N = 1, 2, 4 and the processor count on two
# corpora, and checks that every run prints what -j 1 prints (the times in
# the summary line aside):
#   - the XML files under /usr/share (what Debian's packages installed);
#   - DIR/corpus-10000: 10,000 generated documents of 100 bytes to 60 KB,
#     one in a hundred with a mistake, made once and kept.
#
#   TCLLIBPATH=BUILD tclsh8.6 bench/check_jobs.tcl DIR ?RUNS?
#
# Each time is the best of RUNS (default 3). Exits 1 when an output differs.

set here [file dirname [file normalize [info script]]]
set tool [file join [file dirname $here] tools sprax]
lassign $argv dir runs
if {$dir eq ""} {
    puts stderr "usage: tclsh check_jobs.tcl DIR ?RUNS?"
    exit 2
}
if {$runs eq ""} { set runs 3 }
file mkdir $dir

# A document of about `size` bytes; `broken` puts a mismatched end tag at a
# random place.
proc document {size broken} {
    set words {alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu}
    set s "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated -->\n<catalogue>\n"
    set n 0
    while {[string length $s] < $size} {
        incr n
        set w [lindex $words [expr {int(rand() * [llength $words])}]]
        append s "  <item id=\"i$n\" kind=\"$w\">\n"
        append s "    <name>$w &amp; \u00e9t\u00e9 $n</name>\n"
        if {$n % 3 == 0} { append s "    <note><!\[CDATA\[<raw> $w\]\]></note>\n" }
        if {$n % 5 == 0} { append s "    <empty flag='yes'/>\n" }
        append s "    <text>[string repeat "$w " [expr {1 + int(rand() * 20)}]]</text>\n"
        if {$broken && rand() < 0.3} {
            append s "  </itme>\n"
            set broken 0
        } else {
            append s "  </item>\n"
        }
    }
    if {$broken} { append s "  <open>\n" }
    append s "</catalogue>\n"
    encoding convertto utf-8 $s
}

proc makeCorpus {path count} {
    if {[file exists [file join $path .complete]]} return
    file delete -force $path
    file mkdir $path
    expr {srand(20)}
    for {set i 0} {$i < $count} {incr i} {
        # Mostly small, some large: sizes spread over three orders.
        set size [expr {int(100 * pow(600, rand()))}]
        set f [open [file join $path [format doc%05d.xml $i]] wb]
        puts -nonewline $f [document $size [expr {rand() < 0.01}]]
        close $f
    }
    close [open [file join $path .complete] w]
}

proc processors {} {
    if {[catch {exec nproc} n]} { set n 1 }
    return [string trim $n]
}

# {seconds output status}
proc run {files jobs} {
    set start [clock microseconds]
    set status 0
    if {[catch {exec [info nameofexecutable] $::tool check -j $jobs {*}$files 2>@stderr} out opts]} {
        set status [lindex [dict get $opts -errorcode] 2]
        regsub {\nchild process exited abnormally$} $out {} out
    }
    set seconds [expr {([clock microseconds] - $start) / 1e6}]
    regsub {\(([\d.]+) MB in [\d.]+ s\)$} $out {(\1 MB)} out
    list $seconds $out $status
}

makeCorpus [file join $dir corpus-10000] 10000
set debian [lsort [split [string trim [exec find /usr/share -name *.xml -type f]] \n]]
set generated [lsort [glob -directory [file join $dir corpus-10000] *.xml]]
set all [processors]
set jobsList [lsort -integer -unique [list 1 2 4 $all]]

set failed 0
foreach {label files} [list "Debian's XML files under /usr/share" $debian \
                           "generated corpus" $generated] {
    set bytes 0
    foreach f $files { catch {incr bytes [file size $f]} }
    puts [format "%s: %d files, %.1f MB" $label [llength $files] [expr {$bytes / 1e6}]]
    set base ""
    foreach jobs $jobsList {
        set best ""
        for {set r 0} {$r < $runs} {incr r} {
            lassign [run $files $jobs] seconds out status
            if {$best eq "" || $seconds < $best} { set best $seconds }
        }
        if {$jobs == 1} {
            set base $best
            set reference [list $out $status]
            set same "reference"
        } elseif {[list $out $status] eq $reference} {
            set same "same output and status as -j 1"
        } else {
            set same "OUTPUT DIFFERS from -j 1"
            set failed 1
        }
        puts [format "  -j %-3d %7.2f s  x%.2f  %s" $jobs $best [expr {$base / $best}] $same]
    }
    puts "  [lindex [split [lindex $reference 0] \n] end], exit status [lindex $reference 1]"
}
exit $failed
