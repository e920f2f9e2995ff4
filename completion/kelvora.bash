# bash completion for kelvoractl, vlanctl, portctl, filterctl and switchsim.
#
# One script for all five commands; it is installed once under each name
# in bash-completion's completions folder, which loads it on first use, and
# it can be sourced directly.  It needs bash alone, not the bash-completion
# package: a switch image rarely has that.

_kelvora_ports="1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26"

# Sets COMPREPLY to the candidates of "$@" that begin with $cur.  Bash
# replaces only the part of the word after its last word-break character
# ("=" in "3=48v"), so that part alone goes into the reply.  A candidate
# that ends in "=" wants its value next: no space after it.
_kelvora_reply() {
    local keep="" i c
    for ((i = ${#cur}; i > 0; i--)); do
        c=${cur:i-1:1}
        if [[ $c != [[:space:]] && $COMP_WORDBREAKS == *"$c"* ]]; then
            keep=${cur:0:i}
            break
        fi
    done
    COMPREPLY=()
    for c in "$@"; do
        # "mode=" itself, once typed, is no candidate beside "mode=in".
        [[ $c == "$cur"* && -n ${c#"$keep"} ]] || continue
        COMPREPLY+=("${c#"$keep"}")
        [[ $c == *= ]] && compopt -o nospace 2>/dev/null
    done
    return 0
}

# As _kelvora_reply, for the commands that take their keywords in any case
# (ENA, Stp): "S" offers "stp".
_kelvora_reply_nocase() {
    local restore
    restore=$(shopt -p nocasematch)
    shopt -s nocasematch
    _kelvora_reply "$@"
    eval "$restore"
}

# The words of the command line up to the cursor, split at blanks only, so
# that "3=48v" stays one word.  Sets words, cword, cur and prev.
_kelvora_split() {
    local line=${COMP_LINE:0:COMP_POINT}
    read -ra words <<<"$line"
    if [[ -z $line || $line == *[[:space:]] ]]; then
        words+=("")
    fi
    cword=$((${#words[@]} - 1))
    cur=${words[cword]}
    prev=${words[cword - 1]:-}
}

# The index of the first word after the options, for a command whose
# options that take a value are listed in $1 ("-p --port"); cword when
# there is none before the cursor.
_kelvora_first_arg() {
    local takes=" $1 " i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --) echo $((i + 1)); return ;;
            -?*) [[ $takes == *" ${words[i]} "* ]] && ((i++)) ;;
            *) echo "$i"; return ;;
        esac
    done
    echo "$cword"
}

_kelvora_kelvoractl() {
    case $prev in
        -d|--pin) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        _kelvora_reply -b -c -d -h -v --help --pin --poe --poe_led --verbose
        return
    fi
    # Positional words are <port>=<word>: first the port, then the word.
    if [[ $cur =~ ^([0-9]+)= ]]; then
        local p=${BASH_REMATCH[1]}
        _kelvora_reply "$p=off" "$p=24v" "$p=48v" "$p=48vh" "$p=clear"
        return
    fi
    local p list=()
    for p in $_kelvora_ports; do list+=("$p="); done
    _kelvora_reply "${list[@]}"
}

_kelvora_vlanctl() {
    if [[ $cur == -* ]]; then
        _kelvora_reply -h -l -v --help --list --verbose
        return
    fi
    local first list=0 i
    first=$(_kelvora_first_arg "")
    for ((i = 1; i < first; i++)); do
        case ${words[i]} in
            --list) list=1 ;;
            --*) ;;
            -*l*) list=1 ;;
        esac
    done
    if ((cword == first)); then
        if ((list)); then
            _kelvora_reply all none
        else
            _kelvora_reply members portcfg all none
        fi
        return
    fi
    case ${words[first]} in
        members)
            # members <vlan> [<portrange>]
            ((cword == first + 2)) && _kelvora_reply all none
            ;;
        portcfg) COMPREPLY=() ;;
        *)
            if ((list)); then
                COMPREPLY=()
            else
                _kelvora_reply cport sport unaware filter nofilter
            fi
            ;;
    esac
}

_kelvora_portctl() {
    case $prev in
        -p|--port) _kelvora_reply $_kelvora_ports; return ;;
        -m|--mtu) COMPREPLY=(); return ;;
    esac
    # A keyword's value, in any case, is the user's to type.
    case ${prev,,} in
        adv_dis|txbw|rxbw) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        _kelvora_reply -h -m -p -v --help --mtu --port --verbose
        return
    fi
    _kelvora_reply_nocase ena dis auto hdx fdx 10m 100m 1g 2.5g 5g 10g 1000x fc adv_dis txbw rxbw
}

_kelvora_filterctl() {
    case $prev in
        -a|--acl|-l|--maxlen) COMPREPLY=(); return ;;
    esac
    if [[ $cur == -* ]]; then
        _kelvora_reply -V -a -c -h -l --acl --clear --help --maxlen --verbose
        return
    fi
    _kelvora_reply_nocase stp
}

# switchsim's words, each list written once and used wherever it applies.
# Each is the copy of a table of the command's source, which the
# completion check holds it to (tests/checks/completion_check.sh): bash
# alone reads this file, on a host or a switch image without the command.
_kelvora_switchsim_commands="init exec shell show set fail trace help"
_kelvora_switchsim_options="-j --json --version -h --help"
_kelvora_switchsim_records="conf vendor vlan_port qos status phy phy_reset stp"
# show ITEM: the views, then the records of a port, then the rest.
_kelvora_switchsim_show_items="panel ports port $_kelvora_switchsim_records vlan gpio counters
poe leds chain expander filter acl faults clock model"
_kelvora_switchsim_set_items="link $_kelvora_switchsim_records vlan members isolated gpio chain
expander"
# portctl's speed words, which set link takes too.
_kelvora_switchsim_speeds="10m 100m 1g 2.5g 5g 10g"

_kelvora_switchsim_ops="vtss_port_status_get vtss_port_conf_get vtss_port_conf_set
port_conf_get port_conf_set vtss_qos_port_conf_get vtss_qos_port_conf_set
vtss_phy_conf_set vtss_phy_reset vtss_stp_port_state_set
vtss_vlan_port_members_get vtss_vlan_port_members_set vtss_vlan_port_conf_get
vtss_vlan_port_conf_set vtss_isolated_vlan_set vtss_gpio_mode_set vtss_gpio_read
vtss_gpio_write vtss_ace_init vtss_ace_add vtss_ace_del i2c_open i2c_slave
i2c_cmd_write i2c_read i2c_value_write socket eth0_setfilt eth0_clrfilt rename flock state_write"

_kelvora_switchsim_errnos="EPERM ENOENT ESRCH EINTR EIO ENXIO E2BIG EBADF EAGAIN ENOMEM
EACCES EFAULT EBUSY EEXIST EXDEV ENODEV ENOTDIR EISDIR EINVAL ENFILE EMFILE ENOTTY ENOSPC
EROFS EPIPE ERANGE EDEADLK ENAMETOOLONG ENOLCK ENOSYS ENOTEMPTY ELOOP ENOTSOCK
EPROTONOSUPPORT EOPNOTSUPP ENOTSUP EAFNOSUPPORT EADDRINUSE EADDRNOTAVAIL ENETDOWN
ENETUNREACH ECONNRESET ENOBUFS ETIMEDOUT ECONNREFUSED EHOSTUNREACH EREMOTEIO EDQUOT"

# The field names of a record, each with its "=", one a line.
_kelvora_switchsim_fields() {
    local f
    case $1 in
        conf) f="enable autoneg fdx fc speed media mtu byte16 adv_dis max_tags byte19" ;;
        vendor) f="if_type max_tags speed fdx flow_control power_down max_frame_length" ;;
        vlan_port) f="port_type pvid untagged_vid frame_type ingress_filter" ;;
        qos) f="default_prio policer_rate policer_frame_rate policer_fc policer_enable dscp_mode pcp_map shaper_rate" ;;
        status) f="link link_down speed fdx remote_fault aneg_complete" ;;
        phy) f="mode forced_speed forced_fdx aneg_symmetric_pause aneg_asymmetric_pause aneg_advertise aneg_1000 mdi count" ;;
        phy_reset) f="mac_if media_if rgmii_skew count" ;;
        stp) f="state count" ;;
        vlan) f="members isolated" ;;
        chain) f="clock load data reset data_out length latches attempts reads flip_bit flip_attempts stages outputs" ;;
        expander) f="address never_answers writes_needed value_writes reads reg value" ;;
    esac
    local w
    for w in $f; do printf '%s=\n' "$w"; done
}

# The kind of words a field's values have, as the field tables name it
# (k<Kind>Vocab in switchsim/common/records.cpp), or nothing for a plain
# number.
_kelvora_switchsim_kind() {
    case $1 in
        enable|autoneg|fc|flow_control|power_down|ingress_filter|policer_fc|policer_enable) echo Flag ;;
        link_down|remote_fault|aneg_complete|aneg_symmetric_pause|aneg_asymmetric_pause) echo Flag ;;
        never_answers) echo Flag ;;
        link) echo Link ;;
        speed|forced_speed) echo Speed ;;
        fdx|forced_fdx) echo Duplex ;;
        port_type) echo PortType ;;
        frame_type) echo FrameType ;;
        state) echo StpState ;;
        if_type|mac_if) echo Interface ;;
        media_if) echo Media ;;
        mode) echo PhyMode ;;
    esac
}

# The words of a kind (k<Kind>Words in switchsim/common/words.h), as the
# views print them.
_kelvora_switchsim_words() {
    case $1 in
        Flag) echo no yes ;;
        Link) echo down up ;;
        Speed) echo "$_kelvora_switchsim_speeds" ;;
        Duplex) echo half full ;;
        PortType) echo unaware cport sport ;;
        FrameType) echo all tagged untagged ;;
        StpState) echo forwarding discarding learning ;;
        Interface) echo none sgmii serdes qsgmii sfi rgmii ;;
        Media) echo 1000bx cu ;;
        PhyMode) echo aneg forced power_down ;;
        GpioMode) echo out in ;;
    esac
}
_kelvora_switchsim_kinds="Flag Link Speed Duplex PortType FrameType StpState Interface Media PhyMode GpioMode"

# The fields of a record with "=", or, once the cursor is past a field's
# "=", the field's words as field=word.
_kelvora_switchsim_assign() {
    local record=$1 field kind w list=()
    if [[ $cur == *=* ]]; then
        field=${cur%%=*}
        kind=$(_kelvora_switchsim_kind "$field")
        [[ -n $kind ]] || { COMPREPLY=(); return 0; }
        for w in $(_kelvora_switchsim_words "$kind"); do list+=("$field=$w"); done
        _kelvora_reply "${list[@]}"
    else
        _kelvora_reply $(_kelvora_switchsim_fields "$record")
    fi
}

# The ports of the simulated switch's model and the two uplinks, read from
# the switch that the command being completed would use; every port when
# it has none to read.
_kelvora_switchsim_ports() {
    local n i list=()
    n=$("${words[0]}" show model 2>/dev/null) || n=""
    n=${n#port_count=}
    case $n in
        8|12|24)
            for ((i = 1; i <= n; i++)); do list+=("$i"); done
            echo "${list[*]} 25 26"
            ;;
        *) echo "$_kelvora_ports" ;;
    esac
}

# True when the word is one of the words of the list.
_kelvora_in() {
    [[ " ${1//$'\n'/ } " == *" $2 "* ]]
}

_kelvora_switchsim() {
    # Global options before the command: drop them, so that the command
    # is words[1] again.
    while ((cword > 1)) && [[ ${words[1]} == -j || ${words[1]} == --json ]]; do
        words=("${words[0]}" "${words[@]:2}")
        cword=$((cword - 1))
    done
    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            _kelvora_reply $_kelvora_switchsim_options
        else
            _kelvora_reply $_kelvora_switchsim_commands
        fi
        return
    fi
    local sub=${words[1]} n=$((cword - 1))
    case $sub in
        help) ((n == 1)) && _kelvora_reply $_kelvora_switchsim_commands ;;
        init)
            case $prev in
                -p|--ports) _kelvora_reply 8 12 24 ;;
                --replay) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
                *) _kelvora_reply --ports --force --keep-tmp --replay --help ;;
            esac
            ;;
        exec)
            local i
            for ((i = 2; i < cword; i++)); do
                [[ ${words[i]} == -- ]] && break
            done
            if ((i >= cword)); then
                if [[ $prev == --record ]]; then
                    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                else
                    local opt opts=()
                    for opt in --diff --record; do
                        [[ " ${words[*]:2:cword-2} " == *" $opt "* ]] || opts+=("$opt")
                    done
                    _kelvora_reply "${opts[@]}" --
                fi
                return
            fi
            if ((cword == i + 1)); then
                mapfile -t COMPREPLY < <(compgen -c -- "$cur")
                return
            fi
            # The command's own completion, on the words from its name on.
            words=("${words[@]:i+1}")
            cword=$((cword - i - 1))
            _kelvora_dispatch || mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            ;;
        shell) COMPREPLY=() ;;
        show)
            if ((n == 1)); then
                _kelvora_reply $_kelvora_switchsim_show_items
                return
            fi
            local what=${words[2]}
            if ((n == 2)) && { [[ $what == port ]] || _kelvora_in "$_kelvora_switchsim_records" "$what"; }; then
                _kelvora_reply $(_kelvora_switchsim_ports)
                return
            fi
            case $what in
                counters|expander) ((n == 2)) && _kelvora_reply --all ;;
                filter) ((n == 2)) && _kelvora_reply --raw ;;
                chain) ((n == 2)) && _kelvora_reply poe led ;;
            esac
            ;;
        set)
            if ((n == 1)); then
                _kelvora_reply $_kelvora_switchsim_set_items
                return
            fi
            local what=${words[2]}
            case $what in
                link)
                    case $n in
                        2) _kelvora_reply $(_kelvora_switchsim_ports) ;;
                        3) _kelvora_reply up down ;;
                        *)
                            local w list=()
                            for w in $_kelvora_switchsim_speeds; do list+=("speed=$w"); done
                            _kelvora_reply speed= "${list[@]}" fdx= fdx=half fdx=full
                            ;;
                    esac
                    ;;
                vlan) ((n >= 3)) && _kelvora_reply $(_kelvora_switchsim_fields vlan) \
                    members=all members=none isolated=no isolated=yes ;;
                members) ((n == 3)) && _kelvora_reply all none ;;
                isolated) ((n == 3)) && _kelvora_reply no yes ;;
                gpio) ((n >= 3)) && _kelvora_reply mode= mode=in mode=out level= level=0 level=1 writes= ;;
                chain)
                    if ((n == 2)); then
                        _kelvora_reply poe led
                    else
                        _kelvora_switchsim_assign chain
                    fi
                    ;;
                expander) _kelvora_switchsim_assign expander ;;
                *)
                    _kelvora_in "$_kelvora_switchsim_records" "$what" || return 0
                    if ((n == 2)); then
                        _kelvora_reply $(_kelvora_switchsim_ports)
                    else
                        _kelvora_switchsim_assign "$what"
                    fi
                    ;;
            esac
            ;;
        fail)
            case $prev in
                -e|--errno) _kelvora_reply $_kelvora_switchsim_errnos; return ;;
                -k|--key|-r|--rc|-t|--times|-a|--after) COMPREPLY=(); return ;;
            esac
            if [[ $cur == -* ]]; then
                _kelvora_reply --after --clear --errno --help --key --list --rc --times
            else
                _kelvora_reply $_kelvora_switchsim_ops
            fi
            ;;
        trace)
            if ((n == 1)); then
                _kelvora_reply on off status show summary vcd diff clear
            elif [[ $prev == --file || ${words[2]} == diff ]]; then
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            elif [[ ${words[2]} == show ]]; then
                case $prev in
                    --port) _kelvora_reply $(_kelvora_switchsim_ports) ;;
                    --op) _kelvora_reply $_kelvora_switchsim_ops ;;
                    --last) COMPREPLY=() ;;
                    *) _kelvora_reply --op --port --last --file ;;
                esac
            elif [[ ${words[2]} == summary ]]; then
                _kelvora_reply --file
            elif [[ ${words[2]} == vcd && $prev == --from ]]; then
                _kelvora_reply first-edge
            elif [[ ${words[2]} == vcd && $cur == -* ]]; then
                _kelvora_reply --file --from --gtkw
            elif [[ ${words[2]} == vcd ]]; then
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            ;;
    esac
}

# Completes for the command named by words[0]; false for a command that is
# not one of these.
_kelvora_dispatch() {
    case ${words[0]##*/} in
        kelvoractl) _kelvora_kelvoractl ;;
        vlanctl) _kelvora_vlanctl ;;
        portctl) _kelvora_portctl ;;
        filterctl) _kelvora_filterctl ;;
        switchsim) _kelvora_switchsim ;;
        *) return 1 ;;
    esac
    return 0
}

_kelvora_complete() {
    local words cword cur prev
    _kelvora_split
    _kelvora_dispatch
}

complete -F _kelvora_complete kelvoractl vlanctl portctl filterctl switchsim
