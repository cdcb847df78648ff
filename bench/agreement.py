#!/usr/bin/env python3
"""Field-by-field agreement of the media library's records with exiftool (photos) and ffprobe
(audio, video) over a folder of well-formed files.

  bench/agreement.py [--build DIR] [--jobs N] [--show FIELD] [FOLDER...]

FOLDER defaults to the photo/, audio/ and video/ folders of the shared corpus (DAXI_CORPUS,
../shared/corpus beside the checkout when unset). Only files of a kind the library claims (its
predicates say yes) and that the peer tool reads are counted. Each file is read in a child
process of its own, so a crash or a hang is counted, not fatal. Prints, per kind and
field, how many file-field pairs agree, and lists the disagreements of the fields named by --show.

A pair agrees when both sides are equal after the peer's value is brought to the record's form:
texts trimmed, numbers rounded to the record's type; durations within 1% or 0.1 s, bit rates
within 5%, exposure times within 3%, apertures within 0.05. A duration or bit rate the peer does
not state is left out; an audio bit rate the peer does not state for the stream is the file's
for a file of one stream. An MPEG audio file without a VBR header is measured by its packets.
"""
import argparse
import concurrent.futures
import ctypes
import datetime
import json
import os
import re
import select
import signal
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
kCorpus = os.environ.get("DAXI_CORPUS", os.path.join(root, os.pardir, "shared", "corpus"))
kTimeout = 30

# The record's fields the readers fill, by offset (hostlibs/daxi_media_index.h).
kTexts = {
    "szDescription": (4355, 4097), "szTitle": (8464, 255), "szAlbum": (8719, 255),
    "szArtist": (8974, 255), "szArtist2": (9229, 255), "szGenre": (9484, 255),
    "szComposer": (9739, 255), "szComment": (9994, 255), "szCameraMake": (10249, 100),
    "szCameraModel": (10349, 100), "szExposureTime": (10449, 20), "szAperture": (10469, 20),
    "szTakenTime": (10489, 99), "szVideoCodec": (10676, 255), "szContainer": (10931, 265),
    "szAudioCodec": (11196, 255), "szIdentifier": (11451, 261),
}
kInts = {"nTrack": 8452, "nYear": 8460, "nSampleRate": 10612, "nChannels": 10616,
         "nWidth": 10620, "nHeight": 10624, "nTrack2": 10640, "nISOSpeed": 10672}
kUints = {"nAudioBitRate": 10592, "nTotalBitRate": 10596, "nVideoBitRate": 10600}
kRecordSize = 11712


def load_library(build):
    lib = ctypes.CDLL(os.path.join(build, "lib", "daxi", "libdaxiindex.so"), use_errno=True)
    # A C++ function: its mangled name.
    lib.get_media_info = getattr(lib, "_Z20DAXIIDX_GetMediaInfoPKcP21__tag_DAXI_MEDIA_INFO")
    lib.get_media_info.argtypes = [ctypes.c_char_p, ctypes.c_void_p]
    for name in ["BlDAXIIndexIsMusic", "BlDAXIIndexIsPhoto", "BlDAXIIndexIsVideo"]:
        getattr(lib, name).argtypes = [ctypes.c_char_p]
    return lib


def kind_of(lib, path):
    name = os.path.basename(path)
    extension = name.rsplit(".", 1)[1].lower().encode() if "." in name[1:] else b""
    for kind, predicate in [("audio", lib.BlDAXIIndexIsMusic), ("photo", lib.BlDAXIIndexIsPhoto),
                            ("video", lib.BlDAXIIndexIsVideo)]:
        if predicate(extension):
            return kind
    return None


def record_of(lib, path):
    buffer = ctypes.create_string_buffer(kRecordSize)
    code = lib.get_media_info(os.fsencode(path), buffer)
    if code < 0:
        return {"error": os.strerror(ctypes.get_errno()) or "failed"}
    raw = buffer.raw
    record = {}
    for name, (offset, size) in kTexts.items():
        record[name] = raw[offset:offset + size].split(b"\0", 1)[0].decode("utf-8", "replace")
    for name, offset in kInts.items():
        record[name] = int.from_bytes(raw[offset:offset + 4], "little", signed=True)
    for name, offset in kUints.items():
        record[name] = int.from_bytes(raw[offset:offset + 4], "little")
    record["fDuration"] = ctypes.c_float.from_buffer_copy(raw, 10588).value
    return record


def read_in_child(lib, path):
    """The record, read in a forked child; {"error": ...} for a failure, crash or hang."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        try:
            data = json.dumps(record_of(lib, path)).encode()
        except Exception as e:  # pylint: disable=broad-except
            data = json.dumps({"error": f"exception {e}"}).encode()
        os.write(write_end, data)
        os._exit(0)
    os.close(write_end)
    chunks = []
    while True:
        ready, _, _ = select.select([read_end], [], [], kTimeout)
        if not ready:
            os.kill(pid, signal.SIGKILL)
            chunks = [json.dumps({"error": "timeout"}).encode()]
            break
        chunk = os.read(read_end, 1 << 16)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)
    if os.WIFSIGNALED(status):
        return {"error": f"killed by signal {os.WTERMSIG(status)}"}
    return json.loads(b"".join(chunks) or b'{"error": "no output"}')


def ours(build, paths):
    """Records of all paths, read by one child process of this script per list slice."""
    lib = load_library(build)
    for path in paths:
        print(json.dumps({"path": path, "record": read_in_child(lib, path)}), flush=True)


# --- the peers -------------------------------------------------------------------------------

kExiftoolTags = ["Make", "Model", "ISO", "ISOSpeed", "RecommendedExposureIndex",
                 "StandardOutputSensitivity", "ExposureTime", "ShutterSpeedValue", "FNumber",
                 "ApertureValue", "ImageWidth", "ImageHeight", "DateTimeOriginal", "CreateDate",
                 "ModifyDate", "OffsetTimeOriginal", "OffsetTimeDigitized", "OffsetTime",
                 "ImageUniqueID", "XMP-dc:Title", "IPTC:ObjectName", "XPTitle"]

kExifFirst = ["ISO", "ExposureTime", "FNumber"]


def exiftool(paths):
    if not paths:
        return {}
    args = ["exiftool", "-j", "-n", "-q", "-q", "-charset", "iptc=cp1252", "-@", "-"]
    # PNG's tIME chunk, which exiftool also names ModifyDate, is when the file was last saved, set
    # by every encoder; the record's capture time comes from Exif and XMP dates alone.
    args[2:2] = ["-" + tag for tag in kExiftoolTags] + ["--PNG:ModifyDate"]
    out = subprocess.run(args, input="\n".join(paths), capture_output=True, text=True,
                         errors="replace").stdout
    items = {item["SourceFile"]: item for item in json.loads(out or "[]")}
    # Of a tag both Exif and a maker note hold, exiftool gives the one it read last, the maker
    # note's (Pentax's ISO code 6 for ISO 100 under -n, Kodak's own f-number and exposure); the
    # record reads Exif's and a maker note's only where Exif has none.
    args = ["exiftool", "-j", "-n", "-q", "-q"] + ["-EXIF:" + tag for tag in kExifFirst] + ["-@", "-"]
    out = subprocess.run(args, input="\n".join(paths), capture_output=True, text=True,
                         errors="replace").stdout
    for item in json.loads(out or "[]"):
        items.get(item.pop("SourceFile"), {}).update(item)
    # PNG's own title, which exiftool also names Title: the record's after XMP's, IPTC's and XP's.
    args = ["exiftool", "-j", "-q", "-q", "-PNG:Title", "-@", "-"]
    out = subprocess.run(args, input="\n".join(paths), capture_output=True, text=True,
                         errors="replace").stdout
    for item in json.loads(out or "[]"):
        if "Title" in item:
            items.get(item["SourceFile"], {})["PNGTitle"] = item["Title"]
    return items


def ffprobe(path):
    command = ["ffprobe", "-v", "quiet", "-of", "json", "-show_format", "-show_streams", path]
    try:
        probe = json.loads(subprocess.run(command, capture_output=True, timeout=120).stdout or "{}")
    except (subprocess.TimeoutExpired, ValueError):
        return {}
    stream = first_stream(probe, "audio")
    if (stream and stream.get("codec_name") in ("mp1", "mp2", "mp3") and
            probe.get("format", {}).get("format_name") == "mp3" and not has_vbr_header(path)):
        # Without a VBR header ffprobe extrapolates an MPEG audio file's length from its first
        # frame; its packets tell the truth.
        command = ["ffprobe", "-v", "quiet", "-of", "json", "-select_streams", "a:0",
                   "-show_entries", "packet=pts_time,duration_time,size", path]
        try:
            packets = json.loads(subprocess.run(command, capture_output=True,
                                                timeout=120).stdout or "{}").get("packets", [])
        except (subprocess.TimeoutExpired, ValueError):
            packets = []
        # ffprobe's parser hands the bytes after the last frame on as one packet; none of an MPEG
        # audio stream's frames is larger than 2881 bytes (Layer II at 160 kb/s and 8 kHz).
        packets = [p for p in packets if int(p.get("size", 0)) <= kMaxMpegFrame]
        if packets:
            end = max(float(p.get("pts_time", 0)) + float(p.get("duration_time", 0))
                      for p in packets)
            start = float(packets[0].get("pts_time", 0))
            probe["measured"] = {"duration": end - start,
                                 "bit_rate": sum(int(p["size"]) for p in packets) * 8 /
                                 max(end - start, 1e-9)}
    return probe

kMaxMpegFrame = 2881


def has_vbr_header(path):
    """Whether an MPEG audio file's first frame is a Xing, Info or VBRI header (roughly: the
    signature near the start)."""
    with open(path, "rb") as f:
        start = f.read(1 << 16)
    return any(signature in start for signature in (b"Xing", b"Info", b"VBRI"))


def first_stream(probe, kind):
    for stream in probe.get("streams", []):
        if stream.get("codec_type") == kind and not stream.get("disposition", {}).get(
                "attached_pic"):
            return stream
    return None


def probe_tag(probe, stream, keys):
    for tags in [probe.get("format", {}).get("tags", {}), (stream or {}).get("tags", {})]:
        for name, value in tags.items():
            if name.lower() in keys:
                return value.strip()
    return ""


def leading_number(text):
    match = re.match(r"\s*(\d+)", str(text))
    number = int(match.group(1)) if match else 0
    return number if 0 < number < 2**31 else 0


def number(value, default=0.0):
    try:
        return float(value)
    except (TypeError, ValueError):
        return default


# --- the comparisons -------------------------------------------------------------------------

def near(ours_value, truth, relative, absolute=0.0):
    return abs(ours_value - truth) <= max(abs(truth) * relative, absolute)


def seconds_of(text):
    try:
        if "/" in text:
            a, b = text.split("/", 1)
            return float(a) / float(b)
        return float(text) if text else 0.0
    except (ValueError, ZeroDivisionError):
        return -1.0


def audio_fields(record, probe, kind):
    stream = first_stream(probe, "audio")
    tag = lambda *keys: probe_tag(probe, stream, keys)
    measured = probe.get("measured", {})
    duration = measured.get("duration", number(probe.get("format", {}).get("duration")))
    rate = measured.get("bit_rate", number((stream or {}).get("bit_rate")))
    if rate <= 0 and len(probe.get("streams", [])) == 1:
        rate = number(probe.get("format", {}).get("bit_rate"))
    if ((stream or {}).get("codec_name") == "eac3" and
            rate > 2 * number(probe.get("format", {}).get("bit_rate"), float("inf"))):
        # ffprobe's E-AC-3 parser counts a dependent substream's frames six times over, a stream
        # rate far above the whole file's (truncated test files of other codecs may rightly state
        # more than they hold, so the check is for this codec alone). The peer does not know it.
        rate = 0
    fields = {
        "duration": (near(record["fDuration"], duration, 0.01, 0.1),
                     record["fDuration"], duration),
        "sample_rate": (record["nSampleRate"] == leading_number((stream or {}).get("sample_rate")),
                        record["nSampleRate"], (stream or {}).get("sample_rate")),
        "channels": (record["nChannels"] == int((stream or {}).get("channels", 0)),
                     record["nChannels"], (stream or {}).get("channels")),
        "audio_codec": (record["szAudioCodec"] == (stream or {}).get("codec_name", ""),
                        record["szAudioCodec"], (stream or {}).get("codec_name", "")),
        "audio_bit_rate": (near(record["nAudioBitRate"], rate, 0.05),
                           record["nAudioBitRate"], rate),
    }
    texts = {"title": ("szTitle", ["title"]), "album": ("szAlbum", ["album"])}
    if kind == "audio":
        texts.update({
            "artist": ("szArtist", ["artist", "author"]),
            # APEv2 names the item "Album Artist"; libavformat passes APE item names on as written.
            "album_artist": ("szArtist2", ["album_artist", "albumartist", "album artist",
                                           "wm/albumartist"]),
            "genre": ("szGenre", ["genre", "wm/genre"]),
            "composer": ("szComposer", ["composer", "wm/composer"]),
            "comment": ("szComment", ["comment", "description"]),
        })
        for name, (field, keys) in {"year": ("nYear", ["date", "year", "wm/year"]),
                                    "track": ("nTrack2", ["track", "tracknumber",
                                                          "wm/tracknumber"]),
                                    "disc": ("nTrack", ["disc", "discnumber",
                                                        "wm/partofset"])}.items():
            truth = leading_number(tag(*keys))
            fields[name] = (record[field] == truth, record[field], truth)
    for name, (field, keys) in texts.items():
        truth = tag(*keys)
        # ffprobe joins a tag's several values with ";", TagLib with a blank.
        fields[name] = (record[field].strip() in (truth, truth.replace(";", " ")), record[field],
                        truth)
    return fields


def video_fields(record, probe):
    fields = audio_fields(record, probe, "video") if first_stream(probe, "audio") else {}
    video = first_stream(probe, "video")
    form = probe.get("format", {})
    fields["container"] = (record["szContainer"] == form.get("format_name", ""),
                           record["szContainer"], form.get("format_name"))
    if "duration" not in fields:
        duration = number(form.get("duration"))
        fields["duration"] = (near(record["fDuration"], duration, 0.01, 0.1),
                              record["fDuration"], duration)
    rate = number(form.get("bit_rate"))
    fields["total_bit_rate"] = (near(record["nTotalBitRate"], rate, 0.05),
                                record["nTotalBitRate"], rate)
    if video:
        for name, field, truth in [("video_codec", "szVideoCodec", video.get("codec_name", "")),
                                   ("width", "nWidth", int(video.get("width", 0))),
                                   ("height", "nHeight", int(video.get("height", 0)))]:
            fields[name] = (record[field] == truth, record[field], truth)
        rate = number(video.get("bit_rate"))
        fields["video_bit_rate"] = (near(record["nVideoBitRate"], rate, 0.05),
                                    record["nVideoBitRate"], rate)
    return fields


def names_a_time(text):
    """Whether an exiftool date reads as a time, as the record keeps only those: "2017:08:21
    15:08:70" is text, not a time."""
    match = re.match(r"(\d{4}):(\d\d):(\d\d)(?: (\d\d):(\d\d):(\d\d))?", text)
    if not match:
        return False
    year, month, day, hour, minute, second = (int(g) if g else 0 for g in match.groups())
    try:
        datetime.date(year, month, day)
    except ValueError:
        return False
    return hour < 24 and minute < 60 and second <= 60


def photo_fields(record, tool):
    text = lambda key: str(tool.get(key, "")).strip()
    # exiftool's -n gives a computed ISO (Canon's base speed times its auto factor) unrounded and
    # a tag of two values as both ("200 0"); the record holds one whole number.
    iso_of = lambda key: round(number(str(tool.get(key, "")).split(" ")[0]))
    iso = iso_of("ISO")
    if iso in (0, 65535):
        iso = next((iso_of(k) for k in ["ISOSpeed", "RecommendedExposureIndex",
                                        "StandardOutputSensitivity"] if iso_of(k) > 0), iso)
    exposure = number(tool.get("ExposureTime"))
    if exposure <= 0 and "ShutterSpeedValue" in tool:
        exposure = number(tool["ShutterSpeedValue"])
    aperture = number(tool.get("FNumber"))
    if aperture <= 0:
        aperture = number(tool.get("ApertureValue"))
    taken = ""
    for time, offset in [("DateTimeOriginal", "OffsetTimeOriginal"),
                         ("CreateDate", "OffsetTimeDigitized"), ("ModifyDate", "OffsetTime")]:
        value = re.sub(r"\.\d+", "", text(time))
        # XMP allows a time without seconds; the record holds them.
        value = re.sub(r"^(\d{4}:\d\d:\d\d \d\d:\d\d)(?=$|[-+Z])", r"\1:00", value)
        if re.search("[1-9]", value) and names_a_time(value):
            zone = text(offset) if re.fullmatch(r"[+-]\d\d:\d\d", text(offset)) else ""
            taken = value if re.search(r"[+-]\d\d:\d\d$|Z$", value) else value + zone
            taken = re.sub("Z$", "+00:00", taken)
            break
    title = next((text(k) for k in ["Title", "ObjectName", "XPTitle", "PNGTitle"] if text(k)), "")
    ours_aperture = record["szAperture"][2:] if record["szAperture"].startswith("f/") else ""
    return {
        "make": (record["szCameraMake"] == text("Make"), record["szCameraMake"], text("Make")),
        "model": (record["szCameraModel"] == text("Model"), record["szCameraModel"],
                  text("Model")),
        "iso": (record["nISOSpeed"] == iso, record["nISOSpeed"], iso),
        "exposure": (near(seconds_of(record["szExposureTime"]), max(exposure, 0), 0.03),
                     record["szExposureTime"], exposure),
        # The record holds one decimal: an f-number half-way between two (5/4) is 0.05 off either
        # way, which binary fractions may put a hair past 0.05.
        "aperture": (near(number(ours_aperture), max(aperture, 0), 0, 0.05 + 1e-9),
                     record["szAperture"], aperture),
        "width": (record["nWidth"] == int(number(tool.get("ImageWidth"))), record["nWidth"],
                  tool.get("ImageWidth")),
        "height": (record["nHeight"] == int(number(tool.get("ImageHeight"))), record["nHeight"],
                   tool.get("ImageHeight")),
        "taken_time": (record["szTakenTime"] == taken, record["szTakenTime"], taken),
        "identifier": (record["szIdentifier"] == text("ImageUniqueID"), record["szIdentifier"],
                       text("ImageUniqueID")),
        "title": (record["szTitle"] == title, record["szTitle"], title),
    }


# Figures a peer may not know; a pair whose peer value is 0 is left out.
kMeasures = {"duration", "audio_bit_rate", "video_bit_rate", "total_bit_rate"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(root, "build"))
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--show", action="append", default=[],
                        help="list the disagreements of this field (kind/field or field)")
    parser.add_argument("--ours", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("folders", nargs="*")
    args = parser.parse_args()
    if args.ours:
        ours(args.build, sys.stdin.read().splitlines())
        return 0

    folders = args.folders or [os.path.join(kCorpus, kind) for kind in ["photo", "audio", "video"]]
    lib = load_library(args.build)
    files = {}
    for folder in folders:
        for directory, _, names in os.walk(folder):
            for name in sorted(names):
                path = os.path.join(directory, name)
                kind = kind_of(lib, path)
                if kind:
                    files[path] = kind

    paths = sorted(files)
    slices = [paths[i::args.jobs] for i in range(args.jobs)]
    children = [subprocess.Popen([sys.executable, __file__, "--ours", "--build", args.build],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
                for _ in slices]
    for child, part in zip(children, slices):
        child.stdin.write("\n".join(part))
        child.stdin.close()
    photos = [p for p in paths if files[p] == "photo"]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        tool_photo = pool.submit(exiftool, photos)
        probes = dict(zip([p for p in paths if files[p] != "photo"],
                          pool.map(ffprobe, [p for p in paths if files[p] != "photo"])))
        tool = tool_photo.result()
    records = {}
    for child in children:
        for line in child.stdout:
            item = json.loads(line)
            records[item["path"]] = item["record"]
        child.wait()

    totals = {}
    failures = []
    shown = []
    for path in paths:
        kind = files[path]
        record = records.get(path, {"error": "not read"})
        if kind == "photo":
            truth = tool.get(path)
            if truth is None or "ImageWidth" not in truth:
                continue  # exiftool does not read it as an image
        else:
            truth = probes.get(path) or {}
            if not truth.get("streams"):
                continue
        if "error" in record:
            failures.append((path, record["error"]))
            blank = {name: 0 for name in kInts} | {name: 0 for name in kUints} | {
                name: "" for name in kTexts} | {"fDuration": 0.0}
            record = blank
            failed = True
        else:
            failed = False
        fields = (photo_fields(record, truth) if kind == "photo" else
                  audio_fields(record, truth, kind) if kind == "audio" else
                  video_fields(record, truth))
        for name, (agrees, mine, theirs) in fields.items():
            if name in kMeasures and number(theirs) <= 0:
                continue  # the peer does not know it either
            agrees = agrees and not failed
            entry = totals.setdefault((kind, name), [0, 0])
            entry[0] += agrees
            entry[1] += 1
            if not agrees and (name in args.show or f"{kind}/{name}" in args.show):
                shown.append(f"{kind}/{name}\t{path}\tours={mine!r}\tpeer={theirs!r}")

    print(f"{'kind':6} {'field':15} {'agree':>6} {'pairs':>6} {'%':>7}")
    all_agree = all_pairs = 0
    for (kind, name), (agree, pairs) in sorted(totals.items()):
        print(f"{kind:6} {name:15} {agree:6} {pairs:6} {100 * agree / pairs:7.2f}")
        all_agree += agree
        all_pairs += pairs
    if all_pairs:
        print(f"{'all':22} {all_agree:6} {all_pairs:6} {100 * all_agree / all_pairs:7.2f}")
    for path, error in failures:
        print(f"failed\t{path}\t{error}")
    for line in shown:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
