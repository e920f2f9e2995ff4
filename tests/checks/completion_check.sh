#!/bin/bash
# completion_check.sh SCRIPT SOURCE_DIR: sources the bash completion and
# checks what it offers for a table of command lines, each completed at its
# end as bash would: COMP_LINE, COMP_POINT, COMP_WORDS split at
# COMP_WORDBREAKS, and the function that "complete -p" names for the
# command.  Then each of switchsim's word lists in the script holds exactly
# the words of the table in the source that the command reads.
set -u
source "$1" || exit 1
src=$2
checks=$(dirname "$0")

failures=0
rows=0

# Splits a line into COMP_WORDS the way readline does: at blanks, with each
# run of the other word-break characters ("=" ":") a word of its own.
split_words() {
    local line=$1 word="" c i
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == [[:space:]] ]]; then
            [[ -n $word ]] && COMP_WORDS+=("$word")
            word=""
        elif [[ $c == [=:] ]]; then
            if [[ -n $word && $word != *[=:] ]]; then COMP_WORDS+=("$word"); word=""; fi
            word+=$c
        else
            if [[ $word == *[=:] ]]; then COMP_WORDS+=("$word"); word=""; fi
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
}

# expect NAME LINE WORD...: completing at the end of LINE offers exactly the
# WORDs, in any order.
expect() {
    local name=$1 line=$2
    shift 2
    local cmd=${line%% *} fn
    fn=$(complete -p "$cmd" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    rows=$((rows + 1))
    if [[ -z $fn ]]; then
        echo "FAIL $name: no completion registered for $cmd"
        failures=$((failures + 1))
        return
    fi
    COMP_LINE=$line
    COMP_POINT=${#line}
    split_words "$line"
    COMPREPLY=()
    "$fn" "$cmd" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]:-}"
    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
    want=$(printf '%s\n' "$@" | sort | tr '\n' ' ')
    if [[ $got != "$want" ]]; then
        echo "FAIL $name: '$line'"
        echo "  want: $want"
        echo "  got:  $got"
        failures=$((failures + 1))
    fi
}

# kelvoractl: options, port numbers with their "=", the PoE words after it.
expect kelvoractl_long_options "kelvoractl --p" --pin --poe --poe_led
expect kelvoractl_all_options "kelvoractl -" -b -c -d -h -v --help --pin --poe --poe_led --verbose
expect kelvoractl_poe_words "kelvoractl --poe 3=" off 24v 48v 48vh clear
expect kelvoractl_poe_word_prefix "kelvoractl --poe 12=48" 48v 48vh
expect kelvoractl_led_words_too "kelvoractl --poe_led 1=c" clear
expect kelvoractl_port_numbers "kelvoractl --poe 2" 2= 20= 21= 22= 23= 24= 25= 26=
expect kelvoractl_pin_value_free "kelvoractl --pin "

# vlanctl: command words, ranges, mode keywords; nothing after portcfg.
expect vlanctl_first_word "vlanctl " members portcfg all none
expect vlanctl_options "vlanctl --" --help --list --verbose
expect vlanctl_list_ranges "vlanctl -l " all none
expect vlanctl_list_no_keywords "vlanctl -l 1-4 "
expect vlanctl_mode_keywords "vlanctl 1-4 " cport sport unaware filter nofilter
expect vlanctl_keyword_prefix "vlanctl -v 1-4 cport n" nofilter
expect vlanctl_members_vlan_free "vlanctl members "
expect vlanctl_members_range "vlanctl members 5 " all none
expect vlanctl_portcfg_records "vlanctl portcfg "

# portctl: port numbers after -p, keywords, nothing for a value.
expect portctl_options "portctl --" --help --mtu --port --verbose
expect portctl_port_numbers "portctl -p 2" 2 20 21 22 23 24 25 26
expect portctl_keywords "portctl -p 3 " ena dis auto hdx fdx 10m 100m 1g 2.5g 5g 10g 1000x fc adv_dis txbw rxbw
expect portctl_keyword_prefix "portctl -p 3 -m 9000 1" 10m 100m 1g 10g 1000x
expect portctl_value_free "portctl -p 3 txbw "
expect portctl_value_free_any_case "portctl -p 3 RXBW "
expect portctl_keywords_any_case "portctl EN" ena
expect portctl_mtu_free "portctl --mtu "

# filterctl: options and the one filter word.
expect filterctl_options "filterctl -" -V -a -c -h -l --acl --clear --help --maxlen --verbose
expect filterctl_word_any_case "filterctl -c S" stp
expect filterctl_word_lower "filterctl -a 5 s" stp
expect filterctl_index_free "filterctl --acl "

# switchsim: subcommands, their items, fields, fault names, and the
# completion of the command that exec runs.
expect switchsim_commands "switchsim " init exec shell show set fail trace help
expect switchsim_show_items "switchsim show " panel ports port conf vendor vlan_port qos status \
    phy phy_reset stp vlan gpio counters poe leds chain expander filter acl faults clock model
expect switchsim_show_record_ports "switchsim show vlan_port 2" 2 20 21 22 23 24 25 26
expect switchsim_show_vlan_id_free "switchsim show vlan "
expect switchsim_json_then_command "switchsim -j sh" shell show
expect switchsim_json_show_items "switchsim --json show p" panel ports port poe phy phy_reset
expect switchsim_global_options "switchsim -" -j --json --version -h --help
expect switchsim_help_commands "switchsim help s" shell show set
expect switchsim_show_chain "switchsim show chain " poe led
expect switchsim_show_raw "switchsim show filter " --raw
expect switchsim_init_models "switchsim init --ports " 8 12 24
expect switchsim_set_items "switchsim set " link conf vendor vlan_port qos status phy phy_reset \
    stp vlan members isolated gpio chain expander
expect switchsim_set_link_speed_words "switchsim set link 3 up speed=1" 1g 10m 100m 10g
expect switchsim_set_vlan_fields "switchsim set vlan 5 " members= isolated= members=all \
    members=none isolated=no isolated=yes
expect switchsim_vlan_port_fields "switchsim set vlan_port 3 p" port_type= pvid=
expect switchsim_set_link "switchsim set link 3 " up down
expect switchsim_conf_fields "switchsim set conf 3 m" media= mtu= max_tags=
expect switchsim_gpio_mode "switchsim set gpio 5 mode=" in out
expect switchsim_conf_speed_words "switchsim set conf 3 speed=" 10m 100m 1g 2.5g 5g 10g
expect switchsim_stp_state_words "switchsim set stp 3 state=" forwarding discarding learning
expect switchsim_port_type_words "switchsim set vlan_port 3 port_type=c" cport
expect switchsim_flag_words "switchsim set conf 3 enable=" no yes
expect switchsim_link_words "switchsim set status 3 link=" down up
expect switchsim_interface_words "switchsim set phy_reset 21 mac_if=s" sgmii serdes sfi
expect switchsim_expander_flag "switchsim set expander never_answers=" no yes
expect switchsim_number_has_no_words "switchsim set conf 3 mtu="
expect switchsim_link_duplex "switchsim set link 3 up fdx=" half full
expect switchsim_chain_flip "switchsim set chain poe flip" flip_bit= flip_attempts=
expect switchsim_fail_ops "switchsim fail vtss_ace" vtss_ace_init vtss_ace_add vtss_ace_del
expect switchsim_fail_devices "switchsim fail i2c" i2c_open i2c_slave i2c_cmd_write i2c_read i2c_value_write
expect switchsim_fail_options "switchsim fail eth0_setfilt --" --after --clear --errno --help --key --list --rc --times
expect switchsim_fail_errno "switchsim fail eth0_setfilt --errno EB" EBADF EBUSY
expect switchsim_trace "switchsim trace " on off status show summary vcd diff clear
expect switchsim_trace_show_options "switchsim trace show --" --op --port --last --file
expect switchsim_trace_summary_options "switchsim trace summary --" --file
expect switchsim_trace_show_op "switchsim trace show --op vtss_gpio_w" vtss_gpio_write
expect switchsim_trace_show_port "switchsim trace show --port 2" 2 20 21 22 23 24 25 26
expect switchsim_exec_separator "switchsim exec " --diff --record --
expect switchsim_exec_diff_separator "switchsim exec --diff " --record --
expect switchsim_exec_record_separator "switchsim exec --record run.trace " --diff --
expect switchsim_exec_delegates "switchsim exec -- portctl -p 3 f" fdx fc
expect switchsim_exec_poe_words "switchsim exec -- build/kelvoractl --poe 1=48" 48v 48vh

# The ports of the model, read from the switch that switchsim would use:
# every port without one, the model's own and the uplinks with one.
export SWITCHSIM_DIR=$(mktemp -d)/switch
trap 'rm -rf "${SWITCHSIM_DIR%/switch}"' EXIT
if [[ -n ${3:-} ]]; then
    mkdir "${SWITCHSIM_DIR%/switch}/bin"
    ln -s "$3" "${SWITCHSIM_DIR%/switch}/bin/switchsim"
    PATH=${SWITCHSIM_DIR%/switch}/bin:$PATH
    expect switchsim_ports_without_a_switch "switchsim set conf 2" 2 20 21 22 23 24 25 26
    "$3" init --ports 8 || exit 1
    expect switchsim_set_ports_of_the_model "switchsim set conf " 1 2 3 4 5 6 7 8 25 26
    expect switchsim_show_ports_of_the_model "switchsim show port 2" 2 25 26
    expect switchsim_link_ports_of_the_model "switchsim set link 2" 2 25 26
    expect switchsim_trace_ports_of_the_model "switchsim trace show --port 1" 1
    expect switchsim_json_ports_of_the_model "switchsim -j show status " 1 2 3 4 5 6 7 8 25 26
else
    echo "no switchsim in this build: the model's ports are not checked"
fi

# in_step NAME "WORDS" FILE:TABLE... [+ WORD...]: the completion's list NAME
# holds the words of the tables and the WORDs after "+" (those a command
# takes beside its table), no more and no fewer.
in_step() {
    local name=$1 have=$2 want="" spec
    shift 2
    while (($#)) && [[ $1 != + ]]; do
        spec=$1
        want+=" $(awk -v name="${spec#*:}" -f "$checks/table_words.awk" "$src/${spec%%:*}")"
        shift
    done
    (($#)) && shift
    want+=" $*"
    rows=$((rows + 1))
    local got_sorted want_sorted
    got_sorted=$(printf '%s\n' $have | sort -u | tr '\n' ' ')
    want_sorted=$(printf '%s\n' $want | sort -u | tr '\n' ' ')
    if [[ -z ${want// /} || $got_sorted != "$want_sorted" ]]; then
        echo "FAIL $name: not in step with the tables"
        echo "  tables: $want_sorted"
        echo "  script: $got_sorted"
        failures=$((failures + 1))
    fi
}

# The lists the completion holds for switchsim, against the tables.
cli=switchsim/cli
records=switchsim/common/records.cpp
fields() { _kelvora_switchsim_fields "$1" | tr -d =; }
in_step commands "$_kelvora_switchsim_commands" $cli/main.cpp:kCommands
in_step records "$_kelvora_switchsim_records" $records:kPortRecords
in_step show_items "$_kelvora_switchsim_show_items" $cli/show.cpp:kShowItems $records:kPortRecords
in_step set_items "$_kelvora_switchsim_set_items" $cli/set.cpp:kSetItems $records:kPortRecords
in_step ops "$_kelvora_switchsim_ops" switchsim/common/ops.cpp:kOps
in_step errnos "$_kelvora_switchsim_errnos" switchsim/common/errno_names.def:ERRNO
in_step speeds "$_kelvora_switchsim_speeds" switchsim/common/words.h:kSpeedWords
in_step conf_fields "$(fields conf)" $records:kConfFields
in_step vendor_fields "$(fields vendor)" $records:kVendorFields
in_step vlan_port_fields "$(fields vlan_port)" $records:kVlanPortFields
in_step qos_fields "$(fields qos)" $records:kQosFields
in_step status_fields "$(fields status)" $records:kStatusFields
in_step phy_fields "$(fields phy)" $records:kPhyFields
in_step phy_reset_fields "$(fields phy_reset)" $records:kPhyResetFields
in_step stp_fields "$(fields stp)" $records:kStpFields
in_step chain_fields "$(fields chain)" $records:kChainFields + stages outputs
in_step expander_fields "$(fields expander)" $records:kExpanderFields + reg value

# Each kind's words against its table, and each field's kind against the
# field tables: every field of every record, one "record field Kind" a
# line (Kind empty for a plain number).
for kind in $_kelvora_switchsim_kinds; do
    in_step "words_$kind" "$(_kelvora_switchsim_words "$kind")" "switchsim/common/words.h:k${kind}Words"
done
field_kinds() {
    awk 'match($0, /k[A-Za-z]+Fields\[\] = \{/) { table = substr($0, RSTART, RLENGTH - 6); next }
         table && /^};/ { table = ""; next }
         table { entry = entry $0; t = entry }
         table && gsub(/[({]/, "", t) == gsub(/[)}]/, "", t) && entry ~ /"/ {
             match(entry, /"[^"]+"/); name = substr(entry, RSTART + 1, RLENGTH - 2)
             kind = ""
             if (match(entry, /&k[A-Za-z]+Vocab/)) kind = substr(entry, RSTART + 2, RLENGTH - 7)
             print table, name, kind
             entry = ""
         }' "$src/$records"
}
checked=0
while read -r table name kind; do
    rows=$((rows + 1)) checked=$((checked + 1))
    got=$(_kelvora_switchsim_kind "$name")
    if [[ $got != "$kind" ]]; then
        echo "FAIL field_kind: $table $name is '${kind}' in the tables, '${got}' in the completion"
        failures=$((failures + 1))
    fi
done < <(field_kinds)
if ((checked < 50)); then
    echo "FAIL field_kind: only $checked fields read from $records"
    failures=$((failures + 1))
fi

if ((failures)); then
    echo "$failures of $rows completions wrong"
    exit 1
fi
echo "$rows completions as expected"
