#!/usr/bin/env bash
# Makes the game sound clips into OUTDIR/GameAudio (AAC in .m4a, mono 44.1 kHz): tones and chimes
# synthesised by ffmpeg for the turn alerts and the table, wheel and horse actions, and spoken
# Mandarin (espeak-ng's "cmn" voice, when installed; else a tone) for the cards, the hand types,
# the zhajinhua and ten-and-a-half moves and the showhand turn phrase. Everything is made here,
# nothing is downloaded. The clips are this project's own work, released under CC0 1.0 (public
# domain dedication); espeak-ng only runs here and nothing of it is shipped. Writes
# OUTDIR/GameAudio/.stamp last; a second run with the stamp newer than this script does nothing.
# A clip that cannot be made never fails the build: the controller skips a clip without a file.
# Without ffmpeg nothing is made; a clip whose encoding fails is left out; either way the script
# says so, leaves the stamp unwritten (the next build tries again) and ends with success.
# Usage: scripts/game-audio.sh OUTDIR
set -uo pipefail
out=${1:?usage: game-audio.sh OUTDIR}/GameAudio
stamp=$out/.stamp
if [[ -f $stamp && $stamp -nt $0 ]]; then exit 0; fi
if ! command -v ffmpeg >/dev/null 2>&1; then
    echo "game-audio: ffmpeg is missing, so the game sound clips are not made (scripts/deps.sh installs it)" >&2
    exit 0
fi
mkdir -p "$out" || exit 0
failed=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
have_voice=0
if command -v espeak-ng >/dev/null 2>&1 && espeak-ng -v cmn -q "测试" >/dev/null 2>&1; then have_voice=1; fi

encode() {  # encode ARGS...: ffmpeg with ARGS, the last being the clip's path
    ffmpeg -nostdin -hide_banner -loglevel error -y "$@" && return 0
    echo "game-audio: could not make ${*: -1}" >&2
    rm -f "${*: -1}"
    failed=1
}
# tone NAME FREQ... : short notes one after another (0.12 s each, a soft envelope).
tone() {
    local name=$1; shift
    local parts=() i=0 labels=""
    for f in "$@"; do
        parts+=(-f lavfi -i "sine=frequency=$f:duration=0.12:sample_rate=44100")
        labels+="[$i:a]"
        i=$((i + 1))
    done
    encode "${parts[@]}" -filter_complex "${labels}concat=n=$i:v=0:a=1,afade=t=in:d=0.01,afade=t=out:st=$(awk "BEGIN{print $i*0.12-0.05}"):d=0.05,volume=0.6[a]" \
        -map '[a]' -ac 1 -c:a aac -b:a 64k "$out/$name.m4a"
}
# say NAME TEXT [FALLBACK_FREQ]: the text spoken, or a tone without a voice.
say() {
    local name=$1 text=$2 freq=${3:-660}
    if ((have_voice)); then
        if ! espeak-ng -v cmn -s 170 -w "$work/$name.wav" "$text"; then
            tone "$name" "$freq" "$freq"
            return
        fi
        encode -i "$work/$name.wav" -af "silenceremove=start_periods=1:start_threshold=-50dB,volume=0.9" -ac 1 -ar 44100 \
            -c:a aac -b:a 64k "$out/$name.m4a"
    else
        tone "$name" "$freq" "$freq"
    fi
}

tone portal_turn_zhajinhua 880 1175 1568
tone portal_turn_tenhalf 784 1047 1319
tone portal_zhajinhua_start 523 659 784
tone portal_zhajinhua_join 659 784
tone portal_tenhalf_start 523 659 784
tone portal_tenhalf_join 659 784
tone portal_lucky_result 1047 1319 1568 2093
for action in adopt feed walk rename revive; do tone "portal_horse_$action" 587 740; done
tone portal_horse_race_start 440 554 659 880
tone portal_horse_race_join 554 659
tone portal_horse_official_join 659 880
tone portal_horse_official_leave 880 659

declare -A moves=([peek]=看牌 [fold]=弃牌 [call]=跟注 [raise]=加注 [open]=比牌 [showdown]=比牌 [fold_confirm]=确认弃牌)
for action in "${!moves[@]}"; do say "zhajinhua_action_$action" "${moves[$action]}"; done
declare -A tenhalf=([hit]=要牌 [stand]=停牌 [fold]=弃牌)
for action in "${!tenhalf[@]}"; do say "portal_tenhalf_$action" "${tenhalf[$action]}"; done
declare -A hands=([leopard]=豹子 [straight_flush]=同花顺 [flush]=金花 [straight]=顺子 [pair]=对子 [235]=二三五 [high_card]=散牌)
for hand in "${!hands[@]}"; do say "zhajinhua_type_$hand" "${hands[$hand]}"; done
declare -A suits=([spade]=黑桃 [heart]=红桃 [diamond]=方块 [club]=梅花)
declare -A ranks=([a]=A [2]=二 [3]=三 [4]=四 [5]=五 [6]=六 [7]=七 [8]=八 [9]=九 [10]=十 [j]=J [q]=Q [k]=K)
for suit in "${!suits[@]}"; do
    for rank in "${!ranks[@]}"; do say "zhajinhua_card_${suit}_$rank" "${suits[$suit]}${ranks[$rank]}" 990; done
done
say speech_showhand_turn "梭哈轮到你了" 740
if ((failed)); then
    echo "game-audio: some clips are missing; the game plays the others" >&2
else
    touch "$stamp"
fi
exit 0
