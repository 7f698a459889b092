#!/usr/bin/env bash
# Makes the AAC sample files and their reference frame lists.
#
# The ADTS files come from ffmpeg's native AAC encoder; ffprobe gives their
# references (its packets include the ADTS header). ffmpeg writes no CRC, so
# the CRC file is an ffmpeg file whose headers this script rewrites to the
# 9-byte form. ffmpeg writes no ADIF either: the ADIF file is the raw data
# blocks of the stereo ADTS file behind an ADIF header written here; its
# reference rows are the ADTS file's, with the payload sizes and digests.
set -euo pipefail
cd "$(dirname "$0")"
ff() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# Tones, a chirp, noise and clicks (the clicks make the encoder switch to short windows).
stereo="0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(300+900*t)*t)+0.05*(random(0)-0.5)+if(lt(mod(t,0.7),0.004),0.8,0)"
stereo="$stereo|0.3*sin(2*PI*660*t)+0.1*(random(1)-0.5)+if(lt(mod(t+0.3,0.9),0.003),-0.7,0)"
ff -f lavfi -i "aevalsrc=exprs='$stereo':d=4:s=44100:c=stereo" -c:a aac -b:a 96k -f adts lc_stereo_44100.aac

# Mono 22050 Hz with an ID3v2 tag in front and an APE tag behind the last frame.
ff -f lavfi -i "aevalsrc=exprs='0.5*sin(2*PI*330*t)+0.1*(random(0)-0.5)+if(lt(mod(t,0.5),0.003),0.9,0)':d=3:s=22050" \
  -c:a aac -b:a 40k -metadata title="Sample title" -metadata artist="Sample artist" \
  -write_id3v2 1 -write_apetag 1 -f adts mono_22050_tags.aac

# Stereo 48000 Hz as MPEG-2 ADTS; its headers get a CRC below.
ff -f lavfi -i "aevalsrc=exprs='0.4*sin(2*PI*500*t)+0.05*(random(0)-0.5)|0.4*sin(2*PI*750*t)':d=2:s=48000:c=stereo" \
  -c:a aac -b:a 128k -write_mpeg2 1 -f adts /tmp/zen_aac_mpeg2.aac

# Three channels (2.1): ffmpeg sends a program configuration and channel configuration 0.
ff -f lavfi -i "aevalsrc=exprs='0.3*sin(2*PI*440*t)|0.3*sin(2*PI*550*t)|0.3*sin(2*PI*60*t)':d=1:s=32000:c=2.1" \
  -c:a aac -b:a 96k -f adts pce_3ch_32000.aac

# 5.1 white noise at a high bit rate: many raw blocks are longer than 2048 bytes.
ff -f lavfi -i "anoisesrc=d=0.5:c=white:r=48000:a=0.5:seed=7" \
  -filter_complex "[0]asplit=6[a][b][c][d][e][f];[a][b][c][d][e][f]join=inputs=6:channel_layout=5.1" \
  -c:a aac -b:a 768k -f adts noise_51_48000.aac

# Main profile with prediction: blocks that use predictor data cannot be measured.
ff -f lavfi -i "aevalsrc=exprs='0.4*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)':d=1:s=44100:c=stereo" \
  -c:a aac -profile:a aac_main -aac_pred 1 -b:a 96k -f adts main_pred_44100.aac

python3 - <<'PY'
def frames(data):
    """(offset, header length, frame length) of each ADTS frame of a clean file."""
    pos = 0
    while pos + 7 <= len(data) and data[pos] == 0xFF and (data[pos + 1] & 0xF0) == 0xF0:
        hl = 7 if data[pos + 1] & 1 else 9
        fl = ((data[pos + 3] & 3) << 11) | (data[pos + 4] << 3) | (data[pos + 5] >> 5)
        yield pos, hl, fl
        pos += fl

def crc16(data):  # polynomial 0x8005, most significant bit first, initial value 0xFFFF
    crc = 0xFFFF
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc

# CRC file: protection_absent 0, frame length + 2, the CRC word after the 7 header bytes.
src = open("/tmp/zen_aac_mpeg2.aac", "rb").read()
out = bytearray()
for pos, hl, fl in frames(src):
    assert hl == 7
    h = bytearray(src[pos:pos + 7])
    payload = src[pos + 7:pos + fl]
    n = fl + 2
    h[1] &= 0xFE
    h[3] = (h[3] & 0xFC) | (n >> 11)
    h[4] = (n >> 3) & 0xFF
    h[5] = ((n & 7) << 5) | (h[5] & 0x1F)
    out += h + crc16(bytes(h) + payload).to_bytes(2, "big") + payload
open("mpeg2_48000_crc.aac", "wb").write(out)

# ADIF: the raw data blocks of the stereo file behind an ADIF header.
src = open("lc_stereo_44100.aac", "rb").read()
blocks = [src[pos + hl:pos + fl] for pos, hl, fl in frames(src)]
seconds = len(blocks) * 1024 / 44100
bitrate = round(sum(map(len, blocks)) * 8 / seconds)

class Bits:
    def __init__(self): self.v, self.n = 0, 0
    def put(self, value, n): self.v, self.n = (self.v << n) | value, self.n + n
    def align(self): self.put(0, (8 - self.n % 8) % 8)
    def bytes(self): return self.v.to_bytes(self.n // 8, "big")

b = Bits()
b.put(0, 1)             # no copyright id
b.put(0, 1); b.put(0, 1)  # original/copy, home
b.put(0, 1)             # bitstream_type: constant rate
b.put(bitrate, 23)
b.put(0, 4)             # one program configuration
b.put(0, 20)            # buffer fullness
b.put(0, 4); b.put(1, 2); b.put(4, 4)   # instance tag, object type LC, 44100 Hz
b.put(1, 4); b.put(0, 4); b.put(0, 4)   # one front element, no side or back elements
b.put(0, 2); b.put(0, 3); b.put(0, 4)   # no LFE, data or coupling elements
b.put(0, 1); b.put(0, 1); b.put(0, 1)   # no mono, stereo or matrix mixdown
b.put(1, 1); b.put(0, 4)                # the front element is a channel pair, tag 0
b.align()
b.put(0, 8)             # no comment
header = b"ADIF" + b.bytes()
open("lc_stereo_44100.adif", "wb").write(header + b"".join(blocks))

PY
for f in lc_stereo_44100.aac mono_22050_tags.aac mpeg2_48000_crc.aac pce_3ch_32000.aac noise_51_48000.aac main_pred_44100.aac; do
  python3 ../../tools/ffprobe_ref.py "$f" "$f.ref"
done
# The ADIF reference: the stereo file's rows with the sizes and digests of the payloads.
python3 - <<'PY'
import hashlib
src = open("lc_stereo_44100.aac", "rb").read()
rows = [l.split() for l in open("lc_stereo_44100.aac.ref") if not l.startswith("#")]
with open("lc_stereo_44100.adif.ref", "w") as out:
    out.write("# stream 0 raw data blocks of lc_stereo_44100.aac\n")
    pos = 0
    for r in rows:
        size = int(r[4])
        payload = src[pos + 7:pos + size]
        pos += size
        r[4] = str(len(payload))
        r[6] = hashlib.md5(payload).hexdigest()
        out.write(" ".join(r) + "\n")
PY
