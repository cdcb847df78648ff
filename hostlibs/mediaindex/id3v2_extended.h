// TagLib 1.13 reads an ID3v2.4 tag with an extended header as if the tag ended that header's size
// early: the frames there (often the track number, written last) are lost.
#pragma once

#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>

#include "read_stream.h"

namespace daxi::media {

// Adds to the file's ID3v2 tag, in memory, the frames TagLib left out after an extended header:
// those of the same tag read again without that header, through the same frame factory. The tag
// is at the stream's start, where the MPEG reader found it.
void restore_frames_after_extended_header(ReadStream& stream, TagLib::MPEG::File& file,
                                          TagLib::ID3v2::FrameFactory* factory);

}  // namespace daxi::media
