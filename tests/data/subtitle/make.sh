#!/usr/bin/env bash
# Makes the subtitle samples and their reference cue lists.
#   bash make.sh        (needs ffmpeg, ffprobe, iconv, python3)
# Each sample gets <name>.cues.ref: one line per cue, "stream start end text-in-hex"
# (100 ns units). Where ffprobe reads the format the list comes
# from ffprobe (ffprobe_cues.py), else from the cues this script wrote.
set -euo pipefail
cd "$(dirname "$0")"
rm -f ./*.srt ./*.smi ./*.ass ./*.ssa ./*.sub ./*.ttml ./*.ref

# The master SubRip text: gaps, a multi-line cue, Latin accents.
cat > master.txt <<'EOF'
1
00:00:01,000 --> 00:00:02,500
Hello <i>there</i>
World

2
00:00:03,000 --> 00:00:04,000
Café crème, naïve façade

3
00:00:04,000 --> 00:00:06,250
A
B

4
00:01:00,100 --> 00:01:02,900
Line one
Line two
Line three

5
00:59:59,990 --> 01:00:01,000
Last words, longer than the cue before them
EOF

ffmpeg -v error -y -i master.txt -f srt utf8.srt
# CR LF line ends and a byte order mark.
{ printf '\xEF\xBB\xBF'; sed 's/$/\r/' utf8.srt; } > utf8_bom.srt
# Four-byte characters (emoji) and CJK text.
cat > emoji.srt <<'EOF'
1
00:00:00,500 --> 00:00:01,500
😀 smile 😃 grin 🎬

2
00:00:02,000 --> 00:00:03,000
日本語の字幕です
中文字幕

3
00:00:03,500 --> 00:00:05,000
mixed: é 日 😀 end
EOF
{ printf '\xFF\xFE'; iconv -f UTF-8 -t UTF-16LE emoji.srt; } > utf16le.srt
{ printf '\xFE\xFF'; iconv -f UTF-8 -t UTF-16BE emoji.srt; } > utf16be.srt
iconv -f UTF-8 -t ISO-8859-1 utf8.srt > latin1.srt

ffmpeg -v error -y -i master.txt -f ass ffmpeg.ass
cat > hand.ssa <<'EOF'
[Script Info]
Title: hand-written sample
ScriptType: v4.00

[V4 Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, TertiaryColour, BackColour, Bold, Italic, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, AlphaLevel, Encoding
Style: Default,Arial,20,16777215,65535,65535,-2147483640,-1,0,1,2,2,2,10,10,10,0,0

[Events]
Format: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: Marked=0,0:00:01.50,0:00:03.00,Default,,0000,0000,0000,,{\i1}Hello{\i0}\Nworld
Dialogue: Marked=0,0:00:04.00,0:00:05.20,Default,Bob,0000,0000,0000,,Yes, sir, three commas, here
Dialogue: Marked=0,0:00:05.00,0:00:07.00,Default,,0000,0000,0000,,{\pos(10,20)\c&H00FF00&}Overlap\nlower n
Comment: Marked=0,0:00:08.00,0:00:09.00,Default,,0000,0000,0000,,not shown
Dialogue: Marked=0,0:01:10.25,0:01:12.75,Default,,0000,0000,0000,,{\b1}Bold{\b0} and {\u1}under{\u0}
EOF

cat > two_lang.smi <<'EOF'
<SAMI>
<HEAD>
<TITLE>Two languages</TITLE>
<STYLE TYPE="text/css">
<!--
P { margin-left:8pt; margin-right:8pt; font-size:20pt; }
.ENCC { Name:English; lang:en-US; SAMIType:CC; }
.KRCC { Name:Korean; lang:ko-KR; SAMIType:CC; }
-->
</STYLE>
</HEAD>
<BODY>
<SYNC Start=1000><P Class=ENCC>Hello<br>World
<SYNC Start=1000><P Class=KRCC>안녕하세요
<SYNC Start=2500><P Class=ENCC>&nbsp;
<SYNC Start=3000><P Class=ENCC>Second <i>line</i>
<SYNC Start=3000><P Class=KRCC>두 번째
<SYNC Start=4500><P Class=ENCC>&nbsp;
<SYNC Start=4500><P Class=KRCC>&nbsp;
</BODY>
</SAMI>
EOF

# MicroDVD: with a frame-rate line (25), and without one (23.976).
cat > rate25.sub <<'EOF'
{1}{1}25
{25}{50}{y:i}Hello|World
{75}{100}Plain line
{ 125 } { 150 }{C:$0000FF}Blue|{y:b}bold second
EOF
cat > norate.sub <<'EOF'
{24}{48}First at 23.976
{72}{96}Second|two lines
{1439}{1500}Near one minute
EOF

cat > mpsub.sub <<'EOF'
FORMAT=TIME

1 2
First cue
two lines

0.5 1
Second cue

10 2.5
Third cue after a wait
EOF

cat > subviewer.sub <<'EOF'
[INFORMATION]
[TITLE]Sample
[AUTHOR]zendra
[SOURCE]
[PRG]
[FILEPATH]
[DELAY]0
[CD TRACK]0
[COMMENT]
[END INFORMATION]
[SUBTITLE]
[COLF]&HFFFFFF,[STYLE]bd,[SIZE]18,[FONT]Arial
00:00:01.00,00:00:02.50
First line[br]second line

00:00:03.00,00:00:04.00
Only one line

00:01:05.50,00:01:07.75
Late[br]cue
EOF

ffmpeg -v error -y -i master.txt -f ttml ffmpeg.ttml
cat > hand.ttml <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<tt xmlns="http://www.w3.org/ns/ttml" xmlns:smpte="http://www.smpte-ra.org/schemas/2052-1/2010/smpte-tt" xml:lang="en">
<head>
<styling><style xml:id="s1" tts:color="white"/></styling>
<smpte:information><smpte:data datatype="x-private">AAAABBBBCCCC</smpte:data></smpte:information>
</head>
<body><div>
<p begin="00:00:01:000" end="00:00:02:500">Hello<br/>World</p>
<p begin="00:00:03:250" end="00:00:04:000">Second &amp; last&nbsp;one</p>
<p begin="00:01:00:000" end="00:01:01:500">A minute in</p>
</div></body>
</tt>
EOF

# Reference cue lists: from ffprobe where it reads the format.
for f in utf8.srt utf8_bom.srt emoji.srt latin1.srt; do python3 ffprobe_cues.py srt "$f" > "$f.cues.ref"; done
python3 ffprobe_cues.py ass ffmpeg.ass > ffmpeg.ass.cues.ref
python3 ffprobe_cues.py ass hand.ssa > hand.ssa.cues.ref
python3 ffprobe_cues.py microdvd norate.sub > norate.sub.cues.ref
python3 ffprobe_cues.py subviewer subviewer.sub subviewer > subviewer.sub.cues.ref
# ffprobe garbles the first character of every line of UTF-16 SubRip text:
# the UTF-16 files take the cues of their UTF-8 twin, after a check that
# ffprobe finds the same times in them.
for f in utf16le.srt utf16be.srt; do
  python3 ffprobe_cues.py srt "$f" | awk 'NR > 1 {print $2, $3}' > times.tmp
  awk 'NR > 1 {print $2, $3}' emoji.srt.cues.ref | cmp - times.tmp
  sed "1s/.*/# the cues of emoji.srt (same text as UTF-8)/" emoji.srt.cues.ref > "$f.cues.ref"
done
rm -f times.tmp
# From what this script wrote: TTML (ffprobe does not read it), SAMI (ffprobe
# has no per-class streams), MPSub (ffprobe counts each wait from the cue
# before's start, not its end), MicroDVD with blanks inside the braces
# (ffprobe skips that line).
python3 ttml_cues.py ffmpeg.ttml > ffmpeg.ttml.cues.ref
python3 ttml_cues.py hand.ttml > hand.ttml.cues.ref
python3 - <<'EOF'
def write(name, rows):
    with open(name + ".cues.ref", "w") as out:
        out.write(f"# the cues make.sh wrote into {name}\n")
        for stream, start, end, text in rows:
            out.write(f"{stream} {start} {end} {text.encode().hex() or '-'}\n")
write("two_lang.smi", [
    (0, 10_000_000, 25_000_000, "Hello\nWorld"), (0, 25_000_000, 30_000_000, " "),
    (0, 30_000_000, 45_000_000, "Second line"), (0, 45_000_000, 45_000_000, " "),
    (1, 10_000_000, 30_000_000, "안녕하세요"), (1, 30_000_000, 45_000_000, "두 번째"),
    (1, 45_000_000, 45_000_000, " ")])
write("mpsub.sub", [
    (0, 10_000_000, 30_000_000, "First cue\ntwo lines"), (0, 35_000_000, 45_000_000, "Second cue"),
    (0, 145_000_000, 170_000_000, "Third cue after a wait")])
write("rate25.sub", [
    (0, 10_000_000, 20_000_000, "Hello\nWorld"), (0, 30_000_000, 40_000_000, "Plain line"),
    (0, 50_000_000, 60_000_000, "Blue\nbold second")])
EOF
rm -f master.txt
