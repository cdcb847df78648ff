#!/usr/bin/env bash
# Fills the fuzzers' working corpora fuzz/corpus-NAME/ (not tracked): small files made here with
# ffmpeg, ImageMagick and exiv2 like the tests' fixtures, plus the real-world and malformed files
# of the shared corpus when it is there. A media input is "EXT\0CONTENT" (see media_input.h); a
# large file contributes its first 128 KiB, where its headers are.
#
#   fuzz/seed.sh
#
# SHARED_CORPUS names the real-world folder (default: ../shared/corpus beside the checkout).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
shared="${SHARED_CORPUS:-$here/../../shared/corpus}"
kMaxSeed=131072

# The extensions each target accepts, as in its source.
declare -A kTargetExtensions=(
  [media_audio]="mp3 flac ogg m4a opus wav aiff wma ape wv mpc spx"
  [media_video]="mp4 mkv avi webm mov ts wmv flv"
  [media_photo]="jpg png tif webp heic crw raf psd jp2 gif bmp cr3 jxl pgf rw2"
  [media_playlist]="m3u m3u8 pls xspf wpl"
)

# add_seed FILE: copies FILE, prefixed by its extension, into every target that takes it; the
# plug-in call takes the photo target's inputs.
add_seed() {
  local file=$1 ext target seed
  ext="${file##*.}"
  ext="${ext,,}"
  seed="$made/seed"
  (printf '%s\0' "$ext"; head -c "$kMaxSeed" "$file") >"$seed"
  for target in "${!kTargetExtensions[@]}"; do
    [[ " ${kTargetExtensions[$target]} " == *" $ext "* ]] || continue
    copy_seed "$seed" "$target"
    if [ "$target" = media_photo ]; then copy_seed "$seed" getmeta_photo; fi
  done
  # The XMP reader takes a JPEG's packet.
  if [ "$ext" = jpg ] || [ "$ext" = jpeg ]; then
    if exiv2 -pX "$file" >"$seed" 2>/dev/null && [ -s "$seed" ]; then copy_seed "$seed" xmp_fields; fi
  fi
  # The photo header readers take a file's bytes as they are.
  case "$ext" in
    gif | bmp | psd | jp2 | jxl | tif | tiff | cr3 | png | jpg | jpeg | webp)
      head -c "$kMaxSeed" "$file" >"$seed"
      copy_seed "$seed" photo_headers
      ;;
  esac
}

# Seeds are named by content, as libFuzzer names its own, so a second run adds no duplicates.
copy_seed() {
  mkdir -p "$here/corpus-$2"
  cp "$1" "$here/corpus-$2/$(sha1sum <"$1" | cut -c1-40)"
}

made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT

q=(-hide_banner -loglevel error -y)
for ext in mp3 flac ogg m4a opus wav aiff wma spx; do
  ffmpeg "${q[@]}" -f lavfi -i "sine=frequency=440:duration=0.3" -metadata title="Seed Ré" \
    -metadata artist="Björk" -metadata album="Album" -metadata track=3 -metadata date=2001 \
    "$made/tone.$ext"
done
# ID3v2.4 with an extended header, which TagLib reads short: title and track after it.
ffmpeg "${q[@]}" -f lavfi -i "sine=duration=0.3" -map_metadata -1 -id3v2_version 0 \
  -write_id3v1 0 "$made/bare.mp3"
{
  printf 'ID3\x04\x00\x40\x00\x00\x00\x24\x00\x00\x00\x06\x01\x00'
  printf 'TIT2\x00\x00\x00\x05\x00\x00\x03Seed'
  printf 'TRCK\x00\x00\x00\x05\x00\x00\x037/12'
  cat "$made/bare.mp3"
} >"$made/extended-header.mp3"
for ext in mp4 mkv avi webm mov ts wmv flv; do
  ffmpeg "${q[@]}" -f lavfi -i "testsrc=size=64x48:rate=5:duration=0.4" -f lavfi \
    -i "sine=duration=0.4" -shortest -metadata title="Seed clip" \
    -metadata creation_time=2020-01-02T03:04:05Z "$made/clip.$ext"
done
for ext in jpg png tif webp gif bmp; do
  convert -size 16x12 gradient:red-blue "$made/image.$ext"
done
for ext in jpg tif; do
  exiv2 -q -M"set Exif.Image.Make Canon" -M"set Exif.Image.Model EOS" \
    -M"set Exif.Photo.DateTimeOriginal 2019:05:06 07:08:09" -M"set Exif.Photo.ISOSpeedRatings 200" \
    -M"set Iptc.Application2.Keywords beach" -M"set Xmp.dc.subject sea" \
    -M"set Xmp.dc.title lang=x-default Shore" "$made/image.$ext"
done
printf '#EXTM3U\n#PLAYLIST:Road\n#EXTINF:123,Artist - Song\nsong.mp3\n#EXTINF:-1,Stream\nhttp://x/\n' \
  >"$made/list.m3u"
printf '\xEF\xBB\xBF#EXTM3U\n#EXTINF:61,Ré\nré.flac\n' >"$made/list.m3u8"
printf '[playlist]\nFile1=a.mp3\nTitle1=A\nLength1=42\nNumberOfEntries=1\nVersion=2\n' \
  >"$made/list.pls"
cat >"$made/list.xspf" <<'XSPF'
<?xml version="1.0" encoding="UTF-8"?>
<playlist version="1" xmlns="http://xspf.org/ns/0/"><title>Mix</title><creator>Me</creator>
<annotation>Notes</annotation><trackList><track><location>a.ogg</location><duration>5000</duration>
</track></trackList></playlist>
XSPF
cat >"$made/list.wpl" <<'WPL'
<?wpl version="1.0"?><smil><head><title>Party</title><meta name="Generator" content="x"/>
<author>Me</author></head><body><seq><media src="a.wma"/></seq></body></smil>
WPL

for file in "$made"/*.*; do add_seed "$file"; done
if [ -d "$shared" ]; then
  while IFS= read -r -d '' file; do add_seed "$file"; done < <(find "$shared" -type f -print0)
fi
for dir in "$here"/corpus-*/; do
  echo "$(basename "$dir"): $(find "$dir" -type f | wc -l) seeds"
done
