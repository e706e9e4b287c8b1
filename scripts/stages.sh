# The test command's stage runner: named stages, each started once the stages it follows have ended, side by side, each with its own log and time.
#
#   stage NAME AFTER COMMAND...   declares a stage; AFTER is "-" or the comma-separated
#                                 stages that must end first (a stage after one that
#                                 failed is NOT RUN)
#   run_stages                    runs them, at most STAGE_JOBS at once; fails if any failed
#   print_summary                 the table of every stage's result and time
#
# A stage passes with exit status 0 and fails with any other but 77, which means
# NOT TESTED: what it checks cannot be had on this machine (its log says why on a
# line starting "NOT TESTED:"). That is reported, loudly, but does not fail the run.
# Each stage runs with `set -e`, its output in $STAGE_LOGS/NAME.log, shown when it fails.
# STAGE_ONLY (an extended regular expression) runs only the stages whose names match
# it, for a developer's partial run; the others are SKIPPED, and so is the verdict.

STAGE_LOGS=${STAGE_LOGS:-$ROOT/build/test-logs}
if [ -z "${STAGE_JOBS:-}" ]; then
    # Side by side even on 2 cores: stages that download or wait overlap with those that compile.
    cores=$(nproc)
    STAGE_JOBS=$(( cores <= 2 ? 3 : cores <= 8 ? cores / 2 + 1 : 6 ))
fi
STAGE_NAMES=()
declare -A STAGE_AFTER=() STAGE_COMMAND=() STAGE_RESULT=() STAGE_SECONDS=() STAGE_CPU=() STAGE_NOTE=()

stage() {
    local name=$1 after=$2
    shift 2
    if [ -n "${STAGE_COMMAND[$name]+set}" ]; then
        echo "stage $name declared twice" >&2
        exit 2
    fi
    STAGE_NAMES+=("$name")
    STAGE_AFTER[$name]=$([ "$after" = - ] || echo "${after//,/ }")
    STAGE_COMMAND[$name]=$(printf '%q ' "$@")
}

# Starts one stage in the background; its status and time land in NAME.rc when it ends.
_stage_start() {
    local name=$1
    (
        started=$(date +%s)
        set +e
        # shellcheck disable=SC2086
        (set -e; eval "${STAGE_COMMAND[$name]}") </dev/null >"$STAGE_LOGS/$name.log" 2>&1
        status=$?
        # The CPU time of everything the stage ran (user and system), which on a
        # machine of few cores is what the stage costs the run.
        times >"$STAGE_LOGS/$name.times"
        cpu=$(tail -n1 "$STAGE_LOGS/$name.times" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }')
        echo "$status $(( $(date +%s) - started )) $cpu" >"$STAGE_LOGS/$name.rc.part"
        mv "$STAGE_LOGS/$name.rc.part" "$STAGE_LOGS/$name.rc"
    ) &
}

_stage_end() {
    local name=$1 status seconds cpu
    read -r status seconds cpu <"$STAGE_LOGS/$name.rc"
    STAGE_SECONDS[$name]=$seconds
    STAGE_CPU[$name]=$cpu
    case $status in
        0) STAGE_RESULT[$name]=PASS ;;
        77) STAGE_RESULT[$name]="NOT TESTED"
            STAGE_NOTE[$name]=$(grep -m1 -o 'NOT TESTED: .*' "$STAGE_LOGS/$name.log" | sed 's/^NOT TESTED: //' || true) ;;
        *) STAGE_RESULT[$name]=FAIL
           STAGE_NOTE[$name]="exit status $status" ;;
    esac
    printf '== [%s] %-22s %-10s %5s s  (CPU %s s)%s\n' "$(date +%H:%M:%S)" "$name" "${STAGE_RESULT[$name]}" "$seconds" "$cpu" \
        "${STAGE_NOTE[$name]:+  (${STAGE_NOTE[$name]})}"
    if [ "$status" != 0 ] && [ "$status" != 77 ]; then
        echo "---- $name: the last 150 lines of $STAGE_LOGS/$name.log"
        tail -n 150 "$STAGE_LOGS/$name.log"
        echo "---- end of $name"
    fi
}

run_stages() {
    local name dep waiting blocked running=0 left=${#STAGE_NAMES[@]}
    local -A state=()
    rm -rf "$STAGE_LOGS"
    mkdir -p "$STAGE_LOGS"
    for name in "${STAGE_NAMES[@]}"; do
        state[$name]=pending
        for dep in ${STAGE_AFTER[$name]}; do
            [ -n "${STAGE_COMMAND[$dep]+set}" ] || { echo "stage $name follows an unknown stage: $dep" >&2; return 2; }
        done
    done
    log "${#STAGE_NAMES[@]} stages, at most $STAGE_JOBS at once; logs in $STAGE_LOGS"
    while [ "$left" -gt 0 ]; do
        for name in "${STAGE_NAMES[@]}"; do
            if [ "${state[$name]}" = running ] && [ -f "$STAGE_LOGS/$name.rc" ]; then
                _stage_end "$name"
                state[$name]=done
                running=$((running - 1))
                left=$((left - 1))
            fi
        done
        for name in "${STAGE_NAMES[@]}"; do
            [ "${state[$name]}" = pending ] || continue
            waiting="" blocked=""
            for dep in ${STAGE_AFTER[$name]}; do
                if [ "${state[$dep]}" != done ]; then
                    waiting=$dep
                elif [ "${STAGE_RESULT[$dep]}" = FAIL ] || [ "${STAGE_RESULT[$dep]}" = "NOT RUN" ]; then
                    blocked=$dep
                fi
            done
            if [ -n "${STAGE_ONLY:-}" ] && ! grep -qE -- "^($STAGE_ONLY)\$" <<<"$name"; then
                state[$name]=done
                left=$((left - 1))
                STAGE_RESULT[$name]=SKIPPED
                STAGE_SECONDS[$name]=0
                STAGE_NOTE[$name]="not in STAGE_ONLY"
            elif [ -n "$blocked" ]; then
                state[$name]=done
                left=$((left - 1))
                STAGE_RESULT[$name]="NOT RUN"
                STAGE_SECONDS[$name]=0
                STAGE_NOTE[$name]="follows $blocked, which did not pass"
                printf '== [%s] %-22s %-10s        (%s)\n' "$(date +%H:%M:%S)" "$name" "NOT RUN" "${STAGE_NOTE[$name]}"
            elif [ -z "$waiting" ] && [ "$running" -lt "$STAGE_JOBS" ]; then
                state[$name]=running
                running=$((running + 1))
                printf '== [%s] %-22s started\n' "$(date +%H:%M:%S)" "$name"
                _stage_start "$name"
            fi
        done
        [ "$left" -eq 0 ] || sleep 1
    done
    wait
    for name in "${STAGE_NAMES[@]}"; do
        case ${STAGE_RESULT[$name]} in FAIL|"NOT RUN") return 1 ;; esac
    done
}

print_summary() {
    local name total=0
    printf '\n%-22s %-10s %7s %9s  %s\n' stage result time "CPU time" note
    printf '%-22s %-10s %7s %9s  %s\n' ---------------------- ---------- ------- --------- ----
    for name in "${STAGE_NAMES[@]}"; do
        printf '%-22s %-10s %5s s %7s s  %s\n' "$name" "${STAGE_RESULT[$name]:-?}" "${STAGE_SECONDS[$name]:-?}" \
            "${STAGE_CPU[$name]:-0}" "${STAGE_NOTE[$name]:-}"
        total=$(( total + ${STAGE_CPU[$name]:-0} ))
    done
    printf '%-22s %-10s %7s %7s s  %s\n' "all stages" "" "" "$total" "(on 2 cores at least $(( total / 2 )) s)"
}
