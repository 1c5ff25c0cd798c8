# The README that the Linux tool installs beside itself, made from the
# project's README.md: the sections for Windows, for the browser page, for
# building from the source folder and for developers are left out, and so
# are the message table's row for the usage line of Quorvex.exe and every
# "(see ...)" that points to a section left out; pictures are dropped and
# every link keeps only its text, so the installed file points at nothing
# that is not installed with it.
#
#   awk -f packaging/readme-for-linux.awk README.md >README.md.linux
function left_out(title) {
  return title == "On Windows" || title == "In a browser" || title == "From the source" ||
         title == "For developers"
}
# The anchor of a section left out, as a link in the README gives it.
function left_out_anchor(anchor) {
  return anchor == "#on-windows" || anchor == "#in-a-browser" || anchor == "#from-the-source" ||
         anchor == "#for-developers"
}
# The level of a heading line ("## On Linux" is 2), or 0 for any other line.
function heading_level(line) {
  if (in_code || line !~ /^#+ /) return 0
  return index(line, " ") - 1
}
{
  if ($0 ~ /^```/) fence = 1; else fence = 0
  level = heading_level($0)
  if (level > 0) {
    title = substr($0, level + 2)
    if (skipping && level <= skip_level) skipping = 0
    if (!skipping && left_out(title)) {
      skipping = 1
      skip_level = level
    }
  }
  if (fence) in_code = !in_code
  if (skipping) next
  if ($0 ~ /^!\[[^]]*\]\([^)]*\)$/) next
  if (!in_code && $0 ~ /^\| Usage: Quorvex\.exe /) next
  line = $0
  # " (see [text](#anchor))" of a section left out goes whole.
  rest = line
  line = ""
  while (match(rest, /[ ]?\(see \[[^]]*\]\(#[^)]*\)\)/)) {
    pointer = substr(rest, RSTART, RLENGTH)
    anchor = substr(pointer, index(pointer, "](") + 2)
    anchor = substr(anchor, 1, length(anchor) - 2)
    line = line substr(rest, 1, RSTART - 1) (left_out_anchor(anchor) ? "" : pointer)
    rest = substr(rest, RSTART + RLENGTH)
  }
  line = line rest
  out = ""
  # [text](target) -> text; a picture inside a line goes whole.
  while (match(line, /!?\[[^]]*\]\([^)]*\)/)) {
    link = substr(line, RSTART, RLENGTH)
    text = ""
    if (substr(link, 1, 1) != "!") text = substr(link, 2, index(link, "](") - 2)
    out = out substr(line, 1, RSTART - 1) text
    line = substr(line, RSTART + RLENGTH)
  }
  print out line
  if (NR == 1) {
    print ""
    print "This is the README of the Linux tool as it is installed. The project's"
    print "source holds the whole README, with Quorvex for Windows and the parts"
    print "for developers."
  }
}
