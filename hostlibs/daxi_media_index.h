// Interface of the media library libdaxiindex.so: one call fills a media-info record for a file,
// four predicates classify a file extension. The record layout is binary-fixed: every field sits
// at the offset the library and its callers agree on, proven below at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

struct __tag_DAXI_MEDIA_INFO {
  uint8_t reserved0[4];
  char szPath[4351];
  char szDescription[4097];
  int32_t nTrack;  // the disc number, despite its name; the track number is nTrack2
  uint8_t reserved1[4];
  int32_t nYear;
  char szTitle[255];
  char szAlbum[255];
  char szArtist[255];
  char szArtist2[255];
  char szGenre[255];
  char szComposer[255];
  char szComment[255];
  char szCameraMake[100];
  char szCameraModel[100];
  char szExposureTime[20];
  char szAperture[20];
  char szTakenTime[99];
  float fDuration;
  uint32_t nAudioBitRate;
  uint32_t nTotalBitRate;
  uint32_t nVideoBitRate;
  uint8_t reserved2[8];
  int32_t nSampleRate;
  int32_t nChannels;
  int32_t nWidth;
  int32_t nHeight;
  uint8_t reserved3[12];
  int32_t nTrack2;
  uint8_t reserved4[28];
  int32_t nISOSpeed;
  char szVideoCodec[255];
  char szContainer[265];
  char szAudioCodec[255];
  char szIdentifier[261];
};

static_assert(sizeof(float) == 4, "fDuration is IEEE single precision");
static_assert(sizeof(__tag_DAXI_MEDIA_INFO) == 11712, "media-info record size");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szPath) == 4, "szPath");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szDescription) == 4355, "szDescription");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nTrack) == 8452, "nTrack");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nYear) == 8460, "nYear");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szTitle) == 8464, "szTitle");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szAlbum) == 8719, "szAlbum");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szArtist) == 8974, "szArtist");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szArtist2) == 9229, "szArtist2");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szGenre) == 9484, "szGenre");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szComposer) == 9739, "szComposer");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szComment) == 9994, "szComment");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szCameraMake) == 10249, "szCameraMake");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szCameraModel) == 10349, "szCameraModel");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szExposureTime) == 10449, "szExposureTime");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szAperture) == 10469, "szAperture");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szTakenTime) == 10489, "szTakenTime");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, fDuration) == 10588, "fDuration");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nAudioBitRate) == 10592, "nAudioBitRate");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nTotalBitRate) == 10596, "nTotalBitRate");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nVideoBitRate) == 10600, "nVideoBitRate");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nSampleRate) == 10612, "nSampleRate");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nChannels) == 10616, "nChannels");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nWidth) == 10620, "nWidth");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nHeight) == 10624, "nHeight");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nTrack2) == 10640, "nTrack2");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, nISOSpeed) == 10672, "nISOSpeed");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szVideoCodec) == 10676, "szVideoCodec");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szContainer) == 10931, "szContainer");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szAudioCodec) == 11196, "szAudioCodec");
static_assert(offsetof(__tag_DAXI_MEDIA_INFO, szIdentifier) == 11451, "szIdentifier");

// Negative: failure, with errno saying why. Zero or positive: the record was filled.
int DAXIIDX_GetMediaInfo(const char* path, __tag_DAXI_MEDIA_INFO* info);

// Each takes an extension as GetFileExtension returns it; non-zero means "of this kind".
extern "C" {
int BlDAXIIndexIsMusic(const char* extension);
int BlDAXIIndexIsPlaylist(const char* extension);
int BlDAXIIndexIsPhoto(const char* extension);
int BlDAXIIndexIsVideo(const char* extension);
}
