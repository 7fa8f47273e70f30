# Runs every tests/*.test file, each in its own tclsh, against the packages
# found through TCLLIBPATH (the build tree under ctest). Exits non-zero when
# a test failed or a test file could not run to its end, so ctest sees it.
package require tcltest 2.5
namespace import tcltest::*

tcltest::configure -testdir [file dirname [file normalize [info script]]]
tcltest::configure {*}$argv

set failed [tcltest::runAllTests]
exit [expr {$failed ? 1 : 0}]
