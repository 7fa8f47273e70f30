# Parses the bundled sample and prints what the parser reported.
# Run with: make demo
package require xml::sprax

puts "xml::sprax [package present xml::sprax], classes: [vellox::classes]"

set depth 0
proc indent {} { string repeat "  " $::depth }
proc onStart {name attributes} {
    puts "[indent]<$name> $attributes"
    incr ::depth
}
proc onEnd {name} { incr ::depth -1 }
proc onText {text} {
    if {[string trim $text] ne ""} { puts "[indent]text: [string trim $text]" }
}
proc onComment {text} { puts "[indent]comment: [string trim $text]" }
proc onPi {target data} { puts "[indent]pi: $target $data" }
proc onElementDecl {name model} { puts "element declaration: $name $model" }
proc onAttlistDecl {name attributes} { puts "attribute list: $name $attributes" }
proc onNotationDecl {name base systemId publicId} { puts "notation: $name public \"$publicId\"" }
proc onDoctype {name} { puts "document type: $name" }

set file [file join [file dirname [info script]] sample.xml]
set p [vellox::parser -startcommand onStart -endcommand onEnd -textcommand onText \
           -commentcommand onComment -picommand onPi -elementdeclcommand onElementDecl \
           -attlistdeclcommand onAttlistDecl -notationdeclcommand onNotationDecl \
           -doctypestartcommand onDoctype]
if {[catch {$p parsefile $file} message]} {
    puts "parse failed: $message"
    $p free
    exit 1
}
puts "parsed [file tail $file]: [file size $file] bytes, ended at line [$p get -currentlinenumber]"
$p free
