#!/usr/bin/env bash
# Assembles the benchmark corpus in bench/corpus/: real-world samples from the shared corpus when
# it is there, plus files generated with ffmpeg and exiv2 from fixed seeds and names.
# Files already present are kept, so a second run only fills what is missing.
#
#   bench/make-corpus.sh [--jobs N]
#
# SHARED_CORPUS names the real-world folder (default: ../shared/corpus beside the checkout).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus"
jobs=$(nproc)
shared="${SHARED_CORPUS:-$here/../../shared/corpus}"

# Extensions the media library claims, per kind; real-world files outside them are not copied.
declare -A kKindExtensions=(
  [audio]="mp3 flac ogg oga opus m4a m4b aac wav aif aiff wma ape wv mpc dsf spx tta mka alac eac3 ec3 adts aax shn xm s3m mod it"
  [video]="mp4 m4v mov qt mkv webm avi wmv asf flv f4v mpg mpeg m2v ts m2ts mts 3gp 3g2 ogv vob rm rmvb divx"
  [photo]="jpg jpeg jpe png tif tiff webp heic heif avif gif bmp psd jp2 cr2 cr3 crw nef nrw arw srf sr2 dng orf rw2 raf pef srw x3f"
  [playlist]="m3u m3u8 pls xspf wpl"
)

kArtists=("Sigur Rós" "Björk" "Motörhead" "坂本龍一" "The Beatles" "Ensemble Intercontemporain"
  "Miles Davis" "Fela Kuti" "Наутилус Помпилиус" "Daft Punk" "Cesária Évora" "Nina Simone")
kGenres=(Rock Jazz Classical Electronic Folk Ambient "Hip-Hop" Soul)
kMakes=("Canon" "NIKON CORPORATION" "FUJIFILM" "SONY" "Panasonic" "OLYMPUS IMAGING CORP." "Apple")
kModels=("Canon EOS 5D Mark IV" "NIKON D750" "X-T3" "ILCE-7M3" "DMC-GH5" "E-M5MarkII" "iPhone 12")

# Deterministic pseudo-random number in [0, n) from a seed.
pick() {
  local n=$1 seed=$2
  echo $(((seed * 2654435761 + 40503) % 4294967296 % n))
}

# Writes the file through a hidden temporary name (the extension kept for ffmpeg's choice of
# muxer), so that an interrupted run leaves no half file among the corpus's files.
ff() {
  local target=$1
  shift
  local name
  name=$(basename "$target")
  local tmp
  tmp="$(dirname "$target")/.${name%.*}.part.${name##*.}"
  # bitexact: no random container UIDs or encoder stamps, so every run makes the same bytes.
  if ! ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -threads 1 -fflags +bitexact "$tmp"; then
    rm -f "$tmp"
    echo "make-corpus: ffmpeg failed for $target" >&2
    return 1
  fi
  mv "$tmp" "$target"
}

tag_args() {
  local i=$1 kind=$2
  local artist="${kArtists[$(pick ${#kArtists[@]} "$i")]}"
  local genre="${kGenres[$(pick ${#kGenres[@]} $((i + 3)))]}"
  printf '%s\0' -metadata "title=${kind^} $i — Étude $((i % 13))" -metadata "artist=$artist" \
    -metadata "album=Album $((i % 17)) of $artist" -metadata "album_artist=$artist" \
    -metadata "genre=$genre" -metadata "composer=${kArtists[$(pick ${#kArtists[@]} $((i + 7)))]}" \
    -metadata "comment=generated bench file $i" -metadata "date=$((1960 + i % 60))" \
    -metadata "track=$((i % 20 + 1))/20" -metadata "disc=$((i % 2 + 1))/2"
}

# One audio file: format key, index, seconds.
gen_audio() {
  local fmt=$1 i=$2 seconds=$3 dir="$out/audio/gen"
  local -a codec
  local ext=$fmt
  case $fmt in
    mp3) codec=(-c:a libmp3lame -b:a 192k -id3v2_version 3) ;;
    flac) codec=(-c:a flac) ;;
    ogg) codec=(-c:a libvorbis -q:a 4) ;;
    oga) codec=(-c:a flac -f ogg) ;;
    opus) codec=(-c:a libopus -b:a 96k -ar 48000) ;;
    m4a) codec=(-c:a aac -b:a 160k) ;;
    alac) codec=(-c:a alac -f ipod) ext=m4a ;;
    m4b) codec=(-c:a aac -b:a 64k -f ipod) ;;
    aac) codec=(-c:a aac -b:a 128k -f adts) ;;
    wav) codec=(-c:a pcm_s16le) ;;
    aiff) codec=(-c:a pcm_s16be -write_id3v2 1) ;;
    wma) codec=(-c:a wmav2 -b:a 128k) ;;
    wv) codec=(-c:a wavpack) ;;
    tta) codec=(-c:a tta) ;;
    spx) codec=(-c:a libspeex -ar 16000 -ac 1 -f ogg) ;;
    mka) codec=(-c:a libopus -b:a 96k -ar 48000) ;;
    *) echo "make-corpus: no recipe for audio format $fmt" >&2 && return 1 ;;
  esac
  local target
  target=$(printf '%s/%s/%s_%04d_%ds.%s' "$dir" "$fmt" "$fmt" "$i" "$seconds" "$ext")
  [ -e "$target" ] && return 0
  mkdir -p "$(dirname "$target")"
  local freq=$((220 + $(pick 660 "$i")))
  local -a tags
  mapfile -d '' tags < <(tag_args "$i" track)
  ff "$target" -f lavfi -i "sine=frequency=$freq:beep_factor=$((i % 4 + 1)):duration=$seconds" \
    -f lavfi -i "anoisesrc=seed=$i:amplitude=0.05:duration=$seconds" \
    -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -ar 44100 \
    "${tags[@]}" "${codec[@]}"
}

# One video file: format key, index, seconds, size, video bit rate.
gen_video() {
  local fmt=$1 i=$2 seconds=$3 size=$4 rate=$5 dir="$out/video/gen"
  local -a codec
  local ext=$fmt
  case $fmt in
    mp4 | m4v | mov) codec=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k) ;;
    qt) codec=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -b:a 128k -f mov) ;;
    mkv) codec=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a libvorbis) ;;
    webm) codec=(-c:v libvpx -deadline realtime -cpu-used 8 -c:a libopus) ;;
    avi) codec=(-c:v mpeg4 -c:a libmp3lame) ;;
    divx) codec=(-c:v msmpeg4 -c:a libmp3lame -f avi) ;;
    mpg) codec=(-c:v mpeg2video -c:a mp2 -f mpeg) ;;
    vob) codec=(-c:v mpeg2video -c:a ac3 -f vob) ;;
    ts) codec=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac) ;;
    m2ts) codec=(-c:v mpeg2video -c:a ac3 -f mpegts -mpegts_m2ts_mode 1) ;;
    flv) codec=(-c:v flv1 -c:a libmp3lame -ar 44100) ;;
    3gp | 3g2) codec=(-c:v h263 -s 176x144 -c:a aac -ar 22050 -ac 1 -b:a 32k) ;;
    wmv | asf) codec=(-c:v wmv2 -c:a wmav2) ;;
    ogv) codec=(-c:v libtheora -q:v 5 -c:a libvorbis) ;;
    rm | rmvb) codec=(-c:v rv20 -c:a ac3 -f rm) ;;
    f4v) codec=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -f flv) ;;
    mts) codec=(-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a ac3 -f mpegts -mpegts_m2ts_mode 1) ;;
    m2v) codec=(-c:v mpeg2video -an -f mpeg2video) ;;
    *) echo "make-corpus: no recipe for video format $fmt" >&2 && return 1 ;;
  esac
  local target
  target=$(printf '%s/%s/%s_%04d_%ds.%s' "$dir" "$fmt" "$fmt" "$i" "$seconds" "$ext")
  [ -e "$target" ] && return 0
  mkdir -p "$(dirname "$target")"
  local -a tags
  mapfile -d '' tags < <(tag_args "$i" clip)
  ff "$target" -f lavfi -i "testsrc2=size=$size:rate=25:duration=$seconds" \
    -f lavfi -i "sine=frequency=$((300 + i % 500)):duration=$seconds" \
    -vf "hue=h=$((i * 37 % 360))" -b:v "$rate" -ar 48000 -ac 2 "${tags[@]}" "${codec[@]}"
}

# One photo: format, index. Exif, IPTC and XMP from a command file, the mix varying with the index.
gen_photo() {
  local fmt=$1 i=$2
  local dir="$out/photo/gen/$fmt"
  local target
  target=$(printf '%s/img_%04d.%s' "$dir" "$i" "$fmt")
  [ -e "$target" ] && return 0
  mkdir -p "$dir"
  local -a sizes=(320x240 640x480 640x480 800x600 1024x768 1600x1200)
  # A few full-size camera pictures among the small ones.
  if [ $((i % 97)) -eq 0 ] && { [ "$fmt" = jpg ] || [ "$fmt" = tif ]; }; then sizes=(4000x3000); fi
  local size="${sizes[$(pick ${#sizes[@]} "$i")]}"
  local tmp="$dir/.img_$i.part.$fmt"
  local cmds="$dir/.img_$i.exiv2"
  local -a encode=()
  [ "$fmt" = tif ] && encode=(-compression_algo lzw)
  if ! ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "testsrc2=size=$size,hue=h=$((i * 53 % 360))" -frames:v 1 -threads 1 "${encode[@]}" \
    "$tmp"; then
    echo "make-corpus: ffmpeg failed for $target" >&2
    rm -f "$tmp"
    return 1
  fi
  local make_index
  make_index=$(pick ${#kMakes[@]} "$i")
  local artist="${kArtists[$(pick ${#kArtists[@]} "$i")]}"
  {
    echo "set Exif.Image.Make Ascii \"${kMakes[$make_index]}\""
    echo "set Exif.Image.Model Ascii \"${kModels[$make_index]}\""
    echo "set Exif.Image.Software Ascii \"bench 1.0\""
    echo "set Exif.Image.Artist Ascii \"$artist\""
    echo "set Exif.Image.DateTime Ascii \"20$((10 + i % 15)):0$((i % 9 + 1)):1$((i % 9)) 12:3$((i % 10)):00\""
    echo "set Exif.Photo.DateTimeOriginal Ascii \"20$((10 + i % 15)):0$((i % 9 + 1)):1$((i % 9)) 12:3$((i % 10)):00\""
    [ $((i % 3)) -eq 0 ] && echo "set Exif.Photo.OffsetTimeOriginal Ascii \"+0$((i % 10)):00\""
    echo "set Exif.Photo.ExposureTime Rational 1/$((30 * (i % 30 + 1)))"
    echo "set Exif.Photo.FNumber Rational $((14 + i % 150))/10"
    echo "set Exif.Photo.ISOSpeedRatings Short $((100 * (i % 32 + 1)))"
    echo "set Exif.Photo.FocalLength Rational $((18 + i % 200))/1"
    echo "set Exif.Photo.ExposureProgram Short $((i % 8))"
    echo "set Exif.Photo.Flash Short $((i % 2))"
    echo "set Exif.Photo.ImageUniqueID Ascii \"$(printf '%032x' "$((i * 2654435761))")\""
    echo "set Exif.Image.ImageDescription Ascii \"Photo $i by $artist\""
    if [ $((i % 2)) -eq 0 ]; then
      echo "set Iptc.Application2.ObjectName String \"Object $i\""
      echo "set Iptc.Application2.Caption String \"Caption of photo $i\""
      echo "set Iptc.Application2.City String \"Reykjavík\""
      for k in $(seq 1 $((i % 6 + 1))); do
        echo "add Iptc.Application2.Keywords String \"keyword$k\""
      done
    fi
    if [ $((i % 4)) -ne 3 ]; then
      echo "set Xmp.dc.title LangAlt lang=x-default Title of photo $i"
      echo "set Xmp.dc.description LangAlt lang=x-default A test picture, number $i"
      echo "set Xmp.dc.subject XmpBag subject$((i % 9))"
      echo "set Xmp.xmp.Rating XmpText $((i % 6))"
      echo "set Xmp.xmp.CreatorTool XmpText \"bench generator\""
      echo "set Xmp.photoshop.Headline XmpText \"Headline $i\""
    fi
    if [ $((i % 5)) -eq 0 ]; then
      echo "set Xmp.MP.RegionInfo/MPRI:Regions XmpText type=Bag"
      echo "set Xmp.MP.RegionInfo/MPRI:Regions[1]/MPReg:PersonDisplayName XmpText \"$artist\""
    fi
  } >"$cmds"
  # exiv2 writes no tags into GIF or BMP; those stay bare, as most such files are.
  if [ "$fmt" != gif ] && [ "$fmt" != bmp ] && ! exiv2 -m "$cmds" "$tmp"; then
    echo "make-corpus: exiv2 failed writing tags into $target" >&2
    rm -f "$tmp" "$cmds"
    return 1
  fi
  rm -f "$cmds"
  mv "$tmp" "$target"
}

# A playlist of audio entries from the generated corpus: format, index.
gen_playlist() {
  local fmt=$1 i=$2
  local dir="$out/playlist/gen/$fmt"
  local target
  target=$(printf '%s/list_%04d.%s' "$dir" "$i" "$fmt")
  [ -e "$target" ] && return 0
  mkdir -p "$dir"
  local entries=$((5 + $(pick 60 "$i")))
  [ $((i % 25)) -eq 0 ] && entries=2000
  local tmp="$dir/.list_$i.part"
  local name="Playlist $i — ${kArtists[$(pick ${#kArtists[@]} "$i")]}"
  {
    case $fmt in
      m3u8) printf '#EXTM3U\n#PLAYLIST:%s\n' "$name" ;;
      m3u) printf '#EXTM3U\n' ;;
      pls) printf '[playlist]\nX-GNOME-Title=%s\nNumberOfEntries=%d\n' "$name" "$entries" ;;
      xspf) printf '<?xml version="1.0" encoding="UTF-8"?>\n<playlist version="1" xmlns="http://xspf.org/ns/0/">\n  <title>%s</title>\n  <creator>bench</creator>\n  <annotation>generated list %d</annotation>\n  <trackList>\n' "$name" "$i" ;;
      wpl) printf '<?wpl version="1.0"?>\n<smil>\n  <head>\n    <title>%s</title>\n    <author>bench</author>\n  </head>\n  <body>\n    <seq>\n' "$name" ;;
    esac
    for n in $(seq 1 "$entries"); do
      local seconds=$((120 + (i * 31 + n * 17) % 300))
      # Entries name files of the generated corpus (same naming rule), never opened by a reader.
      local j=$(((i + n) % 30))
      local entry
      entry=$(printf '../../../audio/gen/mp3/mp3_%04d_%ds.mp3' "$j" \
        $((1 + (j * 2654435761 + 40503) % 4294967296 % 5)))
      case $fmt in
        m3u | m3u8) printf '#EXTINF:%d,Artist %d - Song %d\n%s\n' "$seconds" "$n" "$n" "$entry" ;;
        pls) printf 'File%d=%s\nTitle%d=Song %d\nLength%d=%d\n' "$n" "$entry" "$n" "$n" "$n" "$seconds" ;;
        xspf) printf '    <track><location>%s</location><title>Song %d</title><duration>%d</duration></track>\n' "$entry" "$n" "$((seconds * 1000))" ;;
        wpl) printf '      <media src="%s"/>\n' "$entry" ;;
      esac
    done
    case $fmt in
      pls) printf 'Version=2\n' ;;
      xspf) printf '  </trackList>\n</playlist>\n' ;;
      wpl) printf '    </seq>\n  </body>\n</smil>\n' ;;
    esac
  } >"$tmp"
  mv "$tmp" "$target"
}

# Copies the shared corpus's files of the kinds and extensions the media library claims.
copy_real_world() {
  if [ ! -d "$shared" ]; then
    echo "make-corpus: no real-world corpus at $shared; generated files only"
    return 0
  fi
  local kind file ext skipped=0
  for kind in audio video photo playlist; do
    [ -d "$shared/$kind" ] || continue
    mkdir -p "$out/$kind/real"
    for file in "$shared/$kind"/*; do
      [ -f "$file" ] || continue
      ext="${file##*.}"
      ext="${ext,,}"
      if [[ " ${kKindExtensions[$kind]} " != *" $ext "* ]]; then
        skipped=$((skipped + 1))
        continue
      fi
      [ -e "$out/$kind/real/$(basename "$file")" ] || cp -p "$file" "$out/$kind/real/"
    done
  done
  echo "make-corpus: $skipped real-world files skipped (extensions the media library does not claim)"
}

# The job list: one line per generated file, "kind format index [seconds [size rate]]".
job_list() {
  local fmt i
  for fmt in mp3 flac ogg oga opus m4a alac m4b aac wav aiff wma wv tta spx mka; do
    for i in $(seq 0 29); do echo "audio $fmt $i $((1 + $(pick 5 "$i")))"; done
  done
  # Long audio: five to ten minutes.
  for fmt in mp3 flac m4a ogg opus wav wma; do echo "audio $fmt 900 $((300 + $(pick 300 7)))"; done
  for fmt in mp4 m4v mov qt mkv webm avi divx mpg m2v vob ts m2ts mts flv f4v 3gp 3g2 wmv asf ogv \
    rm rmvb; do
    for i in $(seq 0 15); do echo "video $fmt $i $((1 + $(pick 5 "$i"))) 320x240 400k"; done
  done
  # Long video at low resolution; the first three are well over 8 MiB.
  echo "video mp4 900 120 640x360 1200k"
  echo "video ts 900 100 640x360 1200k"
  echo "video mkv 900 90 640x360 1200k"
  echo "video avi 900 60 480x270 600k"
  echo "video webm 900 60 480x270 500k"
  echo "video mov 900 60 480x270 600k"
  echo "video mpg 900 60 480x270 800k"
  for i in $(seq 0 1099); do echo "photo jpg $i"; done
  for i in $(seq 0 79); do echo "photo png $i"; done
  for i in $(seq 0 59); do echo "photo tif $i"; done
  for i in $(seq 0 39); do echo "photo webp $i"; done
  for i in $(seq 0 9); do echo "photo gif $i" && echo "photo bmp $i"; done
  for fmt in m3u m3u8 pls xspf wpl; do
    for i in $(seq 0 24); do echo "playlist $fmt $i"; done
  done
}

run_job() {
  local kind=$1
  shift
  "gen_$kind" "$@"
}

report() {
  echo "make-corpus: make-up of $out"
  local kind
  for kind in photo audio video playlist; do
    [ -d "$out/$kind" ] || continue
    local count size
    count=$(find "$out/$kind" -type f ! -name '.*' | wc -l)
    size=$(du -sh "$out/$kind" | cut -f1)
    printf '  %-9s %5d files %6s  ' "$kind" "$count" "$size"
    find "$out/$kind" -type f ! -name '.*' | sed 's/.*\.//' | tr 'A-Z' 'a-z' | sort | uniq -c |
      sort -rn | awk '{printf "%s %s  ", $2, $1}'
    echo
  done
  printf '  %-9s %5d files\n' total "$(find "$out" -type f ! -name '.*' | wc -l)"
}

main() {
  while [ $# -gt 0 ]; do
    case $1 in
      --jobs) jobs=$2 && shift 2 ;;
      --job)
        shift
        run_job "$@"
        exit
        ;;
      *) echo "usage: make-corpus.sh [--jobs N]" >&2 && exit 2 ;;
    esac
  done
  for tool in ffmpeg exiv2; do
    command -v "$tool" >/dev/null || { echo "make-corpus: $tool is not installed" >&2 && exit 2; }
  done
  mkdir -p "$out"
  copy_real_world
  # Photos and playlists are quick; long media go first so they do not finish last alone.
  local failed=0
  job_list | sort -t' ' -k4,4nr -s | xargs -P "$jobs" -L 1 "$0" --job || failed=1
  report
  if [ $failed -ne 0 ]; then
    echo "make-corpus: some files could not be made (see above); run again to retry them" >&2
    exit 1
  fi
}

main "$@"
