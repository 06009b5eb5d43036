#!/usr/bin/env bash
# Makes the intro video the page plays once per browser session: the logo mark and the English
# wordmark, both taken from the page itself (so there is one drawing of each), fading in on the
# page's dark background with the accent glow, held, then fading out.
#   make_intro.sh <index.html> <out.mp4>
# Format: MP4 (mdat before moov, no sound), H.264 High 4.2, 1920x1080, 413 frames at 60 fps,
# track time scale 15360, sync frames at the first and the 251st picture. The output is the same
# for the same input and the same ffmpeg.
set -euo pipefail
page=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The d attribute of the first path after the given class attribute.
path_after() {
  python3 - "$page" "$1" <<'PY'
import sys
text = open(sys.argv[1], encoding="utf-8").read()
at = text.index('class="%s"' % sys.argv[2])
start = text.index(' d="', at) + 4
print(text[start:text.index('"', start)])
PY
}
mark=$(path_after mark)
word=$(path_after "word en")

cat > "$work/mark.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="514" height="451" viewBox="0 0 1542 1353">
<path fill="#C9F02E" fill-rule="evenodd" d="$mark"/></svg>
SVG
cat > "$work/word.svg" <<SVG
<svg xmlns="http://www.w3.org/2000/svg" width="464" height="98" viewBox="0 0 1547 326">
<path fill="#F3F5EC" fill-rule="evenodd" d="$word"/></svg>
SVG

ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "color=c=0x0a0a0a:s=1920x1080:r=60" \
  -f svg_pipe -i "$work/mark.svg" \
  -f svg_pipe -i "$work/word.svg" \
  -filter_complex "
    [1:v]format=rgba,pad=714:651:100:100:color=black@0,split[m][g];
    [g]gblur=sigma=40,colorchannelmixer=aa=0.55[glow];
    [glow][m]overlay=format=auto,loop=loop=-1:size=1,setpts=N/60/TB,fps=60,
      fade=t=in:st=0.25:d=1.0:alpha=1,fade=t=out:st=6.0:d=0.8:alpha=1[mk];
    [2:v]format=rgba,loop=loop=-1:size=1,setpts=N/60/TB,fps=60,
      fade=t=in:st=1.4:d=0.9:alpha=1,fade=t=out:st=6.0:d=0.8:alpha=1[wd];
    [0:v][mk]overlay=x=(W-w)/2:y=(H-h)/2-110:shortest=0:format=auto[a];
    [a][wd]overlay=x=(W-w)/2:y=(H/2)+200:format=auto,format=yuv420p[v]" \
  -map "[v]" -frames:v 413 -an \
  -c:v libx264 -preset veryfast -profile:v high -level:v 4.2 -pix_fmt yuv420p -crf 18 \
  -g 300 -keyint_min 300 -sc_threshold 0 -force_key_frames "expr:eq(n,0)+eq(n,250)" -x264-params "scenecut=0:open_gop=0" -threads 4 \
  -video_track_timescale 15360 -map_metadata -1 -fflags +bitexact -flags:v +bitexact \
  -f mp4 "$out.tmp"
mv "$out.tmp" "$out"
