# Sourced by the build and test scripts: "stage NAME COMMAND..." runs the command and notes
# how long it took; when the script ends, also by a failure, the stages are printed.
kelvane_stages=()
kelvane_stages_started=$SECONDS

stage()
{
    local name=$1 started=$SECONDS status=0
    shift
    "$@" || status=$?
    kelvane_stages+=("$(printf '  %-46s %5d s' "$name" $(( SECONDS - started )))")
    return $status
}

kelvane_print_stages()
{
    [ ${#kelvane_stages[@]} -gt 0 ] || return 0
    {
        echo "$(basename "$0"): where the time went ($(nproc) cores):"
        printf '%s\n' "${kelvane_stages[@]}"
        printf '  %-46s %5d s\n' "in all" $(( SECONDS - kelvane_stages_started ))
    } >&2
}
trap kelvane_print_stages EXIT
