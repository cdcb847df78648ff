// The attribute keys: member names of the output object, read by the host byte for byte. A
// translation unit that includes this header constructs them when the library is loaded, in the
// order of this list, and so before the tag-pattern table, which copies some of them.
#pragma once

#include <string>

namespace daxi {

// Every key: its constant and its exact text. Three texts begin with an underscore, one lacks the
// "MD", and DAXIMDRecodingDate is spelt as the host reads it.
#define DAXI_ATTRIBUTE_KEYS(KEY)                                          \
  KEY(DAXIMDAttributeChangeDate, "DAXIMDAttributeChangeDate")             \
  KEY(DAXIMDAudiences, "DAXIMDAudiences")                                 \
  KEY(DAXIMDAuthors, "DAXIMDAuthors")                                     \
  KEY(DAXIMDAuthorAddresses, "DAXIMDAuthorAddresses")                     \
  KEY(DAXIMDCity, "DAXIMDCity")                                           \
  KEY(DAXIMDComment, "DAXIMDComment")                                     \
  KEY(DAXIMDContactKeywords, "DAXIMDContactKeywords")                     \
  KEY(DAXIMDContentCreationDate, "DAXIMDContentCreationDate")             \
  KEY(DAXIMDContentModificationDate, "DAXIMDContentModificationDate")     \
  KEY(DAXIMDContentType, "DAXIMDContentType")                             \
  KEY(DAXIMDContentTypeTree, "DAXIMDContentTypeTree")                     \
  KEY(DAXIMDContributors, "DAXIMDContributors")                           \
  KEY(DAXIMDCopyright, "DAXIMDCopyright")                                 \
  KEY(DAXIMDCountry, "DAXIMDCountry")                                     \
  KEY(DAXIMDCoverage, "DAXIMDCoverage")                                   \
  KEY(DAXIMDCreator, "DAXIMDCreator")                                     \
  KEY(DAXIMDDescription, "DAXIMDDescription")                             \
  KEY(DAXIMDDisplayName, "DAXIMDDisplayName")                             \
  KEY(DAXIMDDueDate, "DAXIMDDueDate")                                     \
  KEY(DAXIMDDurationSecond, "DAXIMDDurationSecond")                       \
  KEY(DAXIMDEmailAddresses, "DAXIMDEmailAddresses")                       \
  KEY(DAXIMDEncodingApplications, "DAXIMDEncodingApplications")           \
  KEY(DAXIMDFinderComment, "DAXIMDFinderComment")                         \
  KEY(DAXIMDFonts, "DAXIMDFonts")                                         \
  KEY(DAXIMDHeadline, "DAXIMDHeadline")                                   \
  KEY(DAXIMDIdentifier, "DAXIMDIdentifier")                               \
  KEY(DAXIMDInstantMessageAddresses, "DAXIMDInstantMessageAddresses")     \
  KEY(DAXIMDInstructions, "DAXIMDInstructions")                           \
  KEY(DAXIMDKeywords, "DAXIMDKeywords")                                   \
  KEY(DAXIMDKind, "DAXIMDKind")                                           \
  KEY(DAXIMDLanguages, "DAXIMDLanguages")                                 \
  KEY(DAXIMDLastUsedDate, "DAXIMDLastUsedDate")                           \
  KEY(DAXIMDNumberOfPages, "DAXIMDNumberOfPages")                         \
  KEY(DAXIMDNamedLocation, "DAXIMDNamedLocation")                         \
  KEY(DAXIMDOrganizations, "DAXIMDOrganizations")                         \
  KEY(DAXIMDPageHeight, "DAXIMDPageHeight")                               \
  KEY(DAXIMDPageWidth, "DAXIMDPageWidth")                                 \
  KEY(DAXIMDParticipants, "DAXIMDParticipants")                           \
  KEY(DAXIMDPhoneNumbers, "DAXIMDPhoneNumbers")                           \
  KEY(DAXIMDProjects, "DAXIMDProjects")                                   \
  KEY(DAXIMDPublishers, "DAXIMDPublishers")                               \
  KEY(DAXIMDRecipients, "DAXIMDRecipients")                               \
  KEY(DAXIMDRecipientAddresses, "DAXIMDRecipientAddresses")               \
  KEY(DAXIMDRights, "DAXIMDRights")                                       \
  KEY(DAXIMDSecurityMethod, "DAXIMDSecurityMethod")                       \
  KEY(DAXIMDStarRating, "DAXIMDStarRating")                               \
  KEY(DAXIStateOrProvince, "DAXIStateOrProvince")                         \
  KEY(DAXIMDTextContent, "DAXIMDTextContent")                             \
  KEY(DAXIMDTitle, "DAXIMDTitle")                                         \
  KEY(DAXIMDVersion, "DAXIMDVersion")                                     \
  KEY(DAXIMDWhereFroms, "DAXIMDWhereFroms")                               \
  KEY(DAXIMDAcquisitionMake, "DAXIMDAcquisitionMake")                     \
  KEY(DAXIMDAcquisitionModel, "DAXIMDAcquisitionModel")                   \
  KEY(DAXIMDAlbum, "DAXIMDAlbum")                                         \
  KEY(DAXIMDAperture, "DAXIMDAperture")                                   \
  KEY(DAXIMDBitsPerSample, "DAXIMDBitsPerSample")                         \
  KEY(DAXIMDColorSpace, "DAXIMDColorSpace")                               \
  KEY(DAXIMDEXIFVersion, "DAXIMDEXIFVersion")                             \
  KEY(DAXIMDExposureMode, "DAXIMDExposureMode")                           \
  KEY(DAXIMDExposureProgram, "DAXIMDExposureProgram")                     \
  KEY(DAXIMDExposureTimeSeconds, "DAXIMDExposureTimeSeconds")             \
  KEY(DAXIMDExposureTimeString, "DAXIMDExposureTimeString")               \
  KEY(DAXIMDFNumber, "DAXIMDFNumber")                                     \
  KEY(DAXIMDFlashOnOff, "DAXIMDFlashOnOff")                               \
  KEY(DAXIMDFocalLength, "DAXIMDFocalLength")                             \
  KEY(DAXIMDHasAlphaChannel, "DAXIMDHasAlphaChannel")                     \
  KEY(DAXIMDISOSpeed, "DAXIMDISOSpeed")                                   \
  KEY(DAXIMDLayerNames, "DAXIMDLayerNames")                               \
  KEY(DAXIMDMaxAperture, "DAXIMDMaxAperture")                             \
  KEY(DAXIMDMeteringMode, "DAXIMDMeteringMode")                           \
  KEY(DAXIMDOrientation, "DAXIMDOrientation")                             \
  KEY(DAXIMDPixelHeight, "DAXIMDPixelHeight")                             \
  KEY(DAXIMDPixelWidth, "DAXIMDPixelWidth")                               \
  KEY(DAXIMDPixelCount, "DAXIMDPixelCount")                               \
  KEY(DAXIMDProfileName, "DAXIMDProfileName")                             \
  KEY(DAXIMDRedEyeOnOff, "DAXIMDRedEyeOnOff")                             \
  KEY(DAXIMDResolutionHeightDPI, "DAXIMDResolutionHeightDPI")             \
  KEY(DAXIMDResolutionWidthDPI, "DAXIMDResolutionWidthDPI")               \
  KEY(DAXIMDWhiteBalance, "DAXIMDWhiteBalance")                           \
  KEY(DAXIMDAudioBitRate, "DAXIMDAudioBitRate")                           \
  KEY(DAXIMDCodecs, "DAXIMDCodecs")                                       \
  KEY(DAXIMDDeliveryType, "DAXIMDDeliveryType")                           \
  KEY(DAXIMDMediaTypes, "DAXIMDMediaTypes")                               \
  KEY(DAXIMDStreamable, "DAXIMDStreamable")                               \
  KEY(DAXIMDTotalBitRate, "DAXIMDTotalBitRate")                           \
  KEY(DAXIMDVideoBitRate, "DAXIMDVideoBitRate")                           \
  KEY(DAXIMDAppleLoopDescriptors, "DAXIMDAppleLoopDescriptors")           \
  KEY(DAXIMDAppleLoopsKeyFilterType, "DAXIMDAppleLoopsKeyFilterType")     \
  KEY(DAXIMDAppleLoopsLoopMode, "DAXIMDAppleLoopsLoopMode")               \
  KEY(DAXIMDAppleLoopsRootKey, "DAXIMDAppleLoopsRootKey")                 \
  KEY(DAXIMDAudioChannelCount, "DAXIMDAudioChannelCount")                 \
  KEY(DAXIMDAudioEncodingApplication, "DAXIMDAudioEncodingApplication")   \
  KEY(DAXIMDAudioSampleRate, "DAXIMDAudioSampleRate")                     \
  KEY(DAXIMDAudioTrackNumber, "DAXIMDAudioTrackNumber")                   \
  KEY(DAXIMDComposer, "DAXIMDComposer")                                   \
  KEY(DAXIMDGeneralMIDISequence, "DAXIMDGeneralMIDISequence")             \
  KEY(DAXIMDKeySignature, "DAXIMDKeySignature")                           \
  KEY(DAXIMDLyricist, "DAXIMDLyricist")                                   \
  KEY(DAXIMDMusicalGenre, "DAXIMDMusicalGenre")                           \
  KEY(DAXIMDMusicalInstrumentCategory, "DAXIMDMusicalInstrumentCategory") \
  KEY(DAXIMDMusicalInstrumentName, "DAXIMDMusicalInstrumentName")         \
  KEY(DAXIMDRecodingDate, "DAXIMDRecodingDate")                           \
  KEY(DAXIMDRecordingYear, "DAXIMDRecordingYear")                         \
  KEY(DAXIMDTempo, "DAXIMDTempo")                                         \
  KEY(DAXIMDTimeSignature, "DAXIMDTimeSignature")                         \
  KEY(DAXIMDFSContentChangeDate, "DAXIMDFSContentChangeDate")             \
  KEY(DAXIMDFSCreationDate, "DAXIMDFSCreationDate")                       \
  KEY(DAXIMDFSInvisible, "DAXIMDFSInvisible")                             \
  KEY(DAXIMDFSIsExtensionHidden, "DAXIMDFSIsExtensionHidden")             \
  KEY(DAXIMDFSLabel, "DAXIMDFSLabel")                                     \
  KEY(DAXIMDFSName, "DAXIMDFSName")                                       \
  KEY(DAXIMDFSNodeCount, "DAXIMDFSNodeCount")                             \
  KEY(DAXIMDOwnerGroupID, "DAXIMDOwnerGroupID")                           \
  KEY(DAXIMDOwnerUserID, "DAXIMDOwnerUserID")                             \
  KEY(DAXIMDFSSize, "DAXIMDFSSize")                                       \
  KEY(DAXIMDPath, "DAXIMDPath")                                           \
  KEY(DAXIMD_UserTags, "_DAXIMDUserTags")                                 \
  KEY(DAXIMDParent, "DAXIMDParent")                                       \
  KEY(DAXIMDSearchFileName, "DAXIMDSearchFileName")                       \
  KEY(DAXIMDExtension, "DAXIMDExtension")                                 \
  KEY(DAXIMDPrivilege, "DAXIMDPrivilege")                                 \
  KEY(DAXIMDIsDir, "DAXIMDIsDir")                                         \
  KEY(DAXIMDWildcard, "DAXIMDWildcard")                                   \
  KEY(DAXIMDIsEncrypted, "DAXIMDIsEncrypted")                             \
  KEY(DAXIMD_FinderLabel, "_DAXIMDFinderLabel")                           \
  KEY(DAXIMD_GroupId, "_DAXIMDGroupId")                                   \
  KEY(DAXIMDFinderOpenDate, "DAXIMDFinderOpenDate")                       \
  KEY(DAXIMDLogicalSize, "DAXIMDLogicalSize")                             \
  KEY(DAXIMDPhysicalSize, "DAXIMDPhysicalSize")                           \
  KEY(DAXIMDDateAdded, "DAXIMDDateAdded")                                 \
  KEY(DAXIMDPeopleDisplayName, "DAXIMDPeopleDisplayName")                 \
  KEY(DAXIMDSubject, "DAXIMDSubject")                                     \
  KEY(DAXIMDPageCount, "DAXIMDPageCount")                                 \
  KEY(DAXIMDWordCount, "DAXIMDWordCount")                                 \
  KEY(DAXIMDTemplate, "DAXIMDTemplate")                                   \
  KEY(DAXIMDLicense, "DAXIMDLicense")                                     \
  KEY(DAXIMDCategory, "DAXIMDCategory")                                   \
  KEY(DAXIMDManager, "DAXIMDManager")

// Turns one row into one constant: KEY(DAXIMD_UserTags, "_DAXIMDUserTags") becomes `const
// std::string DAXIMD_UserTags = "_DAXIMDUserTags";`. The semicolon is part of the macro because
// rows follow each other with nothing between them. Constant and text are separate arguments
// because they may differ, as here: C++ reserves names that begin with an underscore and a
// capital, so such a text cannot serve as its own constant's name. Changing the first argument
// affects only code that uses the constant; changing the second changes the output.
#define DAXI_DEFINE_KEY(name, text) const std::string name = text;
// A const at namespace scope has internal linkage, so each translation unit gets its own strings
// and the header can be included in several without clashing at link time. The same key therefore
// has a different address in each unit: compare keys by text, not by pointer. Initialization order
// is fixed only within one unit, so a static initializer elsewhere must not count on this unit's
// copies. The address table below expands the same list, so a new row reaches both. A constant
// listed twice does not compile, but a text repeated under two constants does.
DAXI_ATTRIBUTE_KEYS(DAXI_DEFINE_KEY)
#undef DAXI_DEFINE_KEY

// Every key, in definition order.
#define DAXI_KEY_ADDRESS(name, text) &name,
const std::string* const kAttributeKeys[] = {DAXI_ATTRIBUTE_KEYS(DAXI_KEY_ADDRESS)};
#undef DAXI_KEY_ADDRESS

#undef DAXI_ATTRIBUTE_KEYS

// The symbol under which a host finds the plug-in's entry.
const std::string kEntryPointName = "GetMeta";

}  // namespace daxi
