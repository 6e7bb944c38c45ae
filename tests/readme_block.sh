# SPDX-License-Identifier: MIT
# Sourced by the tests that follow a README route as written.
#
# readme_block README HEADING LANGUAGE [N]: prints the Nth (default 1st)
# fenced block of LANGUAGE under the heading that starts with HEADING, up
# to the next heading of the same or a higher level.
readme_block() {
  awk -v heading="$2" -v fence="\`\`\`$3" -v want="${4:-1}" '
    !section && index($0, heading) == 1 { section = 1; level = index($0, " "); next }
    section && !inside && /^#+ / && index($0, " ") <= level { exit }
    section && !inside && $0 == fence { if (++seen == want) inside = 1; next }
    inside && /^```/ { exit }
    inside { print }' "$1"
}
