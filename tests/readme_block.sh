# SPDX-License-Identifier: MIT
# Sourced by the tests that follow a README route as written.
#
# readme_block README HEADING LANGUAGE [N]: prints the Nth (default 1st)
# fenced block of LANGUAGE under the heading that starts with HEADING, up
# to the next heading of the same or a higher level. An empty LANGUAGE
# means a block with none, such as a program's output.
readme_block() {
  awk -v heading="$2" -v fence="\`\`\`$3" -v want="${4:-1}" '
    !section && index($0, heading) == 1 { section = 1; level = index($0, " "); next }
    !section { next }
    !open && /^#+ / && index($0, " ") <= level { exit }
    !open && /^```/ { open = 1; if ($0 == fence && ++seen == want) inside = 1; next }
    open && /^```/ { if (inside) exit; open = 0; next }
    inside { print }' "$1"
}
