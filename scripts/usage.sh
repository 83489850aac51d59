# Sourced by the shell scripts beside it, with their arguments: -h or --help as the first one
# prints the script's opening comment, which is its usage, and ends it.
case "${1:-}" in
  -h | --help)
    sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
esac
