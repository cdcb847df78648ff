// The attribute keys: member names of the output object, read by the host byte for byte.
// Defined in this order in the one translation unit that includes this header, so they exist
// before the tag-pattern table, which copies some of them, is built.
#pragma once

#include <array>
#include <string>

namespace daxi {

const std::string DAXIMDAttributeChangeDate = "DAXIMDAttributeChangeDate";
const std::string DAXIMDAudiences = "DAXIMDAudiences";
const std::string DAXIMDAuthors = "DAXIMDAuthors";
const std::string DAXIMDAuthorAddresses = "DAXIMDAuthorAddresses";
const std::string DAXIMDCity = "DAXIMDCity";
const std::string DAXIMDComment = "DAXIMDComment";
const std::string DAXIMDContactKeywords = "DAXIMDContactKeywords";
const std::string DAXIMDContentCreationDate = "DAXIMDContentCreationDate";
const std::string DAXIMDContentModificationDate = "DAXIMDContentModificationDate";
const std::string DAXIMDContentType = "DAXIMDContentType";
const std::string DAXIMDContentTypeTree = "DAXIMDContentTypeTree";
const std::string DAXIMDContributors = "DAXIMDContributors";
const std::string DAXIMDCopyright = "DAXIMDCopyright";
const std::string DAXIMDCountry = "DAXIMDCountry";
const std::string DAXIMDCoverage = "DAXIMDCoverage";
const std::string DAXIMDCreator = "DAXIMDCreator";
const std::string DAXIMDDescription = "DAXIMDDescription";
const std::string DAXIMDDisplayName = "DAXIMDDisplayName";
const std::string DAXIMDDueDate = "DAXIMDDueDate";
const std::string DAXIMDDurationSecond = "DAXIMDDurationSecond";
const std::string DAXIMDEmailAddresses = "DAXIMDEmailAddresses";
const std::string DAXIMDEncodingApplications = "DAXIMDEncodingApplications";
const std::string DAXIMDFinderComment = "DAXIMDFinderComment";
const std::string DAXIMDFonts = "DAXIMDFonts";
const std::string DAXIMDHeadline = "DAXIMDHeadline";
const std::string DAXIMDIdentifier = "DAXIMDIdentifier";
const std::string DAXIMDInstantMessageAddresses = "DAXIMDInstantMessageAddresses";
const std::string DAXIMDInstructions = "DAXIMDInstructions";
const std::string DAXIMDKeywords = "DAXIMDKeywords";
const std::string DAXIMDKind = "DAXIMDKind";
const std::string DAXIMDLanguages = "DAXIMDLanguages";
const std::string DAXIMDLastUsedDate = "DAXIMDLastUsedDate";
const std::string DAXIMDNumberOfPages = "DAXIMDNumberOfPages";
const std::string DAXIMDNamedLocation = "DAXIMDNamedLocation";
const std::string DAXIMDOrganizations = "DAXIMDOrganizations";
const std::string DAXIMDPageHeight = "DAXIMDPageHeight";
const std::string DAXIMDPageWidth = "DAXIMDPageWidth";
const std::string DAXIMDParticipants = "DAXIMDParticipants";
const std::string DAXIMDPhoneNumbers = "DAXIMDPhoneNumbers";
const std::string DAXIMDProjects = "DAXIMDProjects";
const std::string DAXIMDPublishers = "DAXIMDPublishers";
const std::string DAXIMDRecipients = "DAXIMDRecipients";
const std::string DAXIMDRecipientAddresses = "DAXIMDRecipientAddresses";
const std::string DAXIMDRights = "DAXIMDRights";
const std::string DAXIMDSecurityMethod = "DAXIMDSecurityMethod";
const std::string DAXIMDStarRating = "DAXIMDStarRating";
const std::string DAXIStateOrProvince = "DAXIStateOrProvince";
const std::string DAXIMDTextContent = "DAXIMDTextContent";
const std::string DAXIMDTitle = "DAXIMDTitle";
const std::string DAXIMDVersion = "DAXIMDVersion";
const std::string DAXIMDWhereFroms = "DAXIMDWhereFroms";
const std::string DAXIMDAcquisitionMake = "DAXIMDAcquisitionMake";
const std::string DAXIMDAcquisitionModel = "DAXIMDAcquisitionModel";
const std::string DAXIMDAlbum = "DAXIMDAlbum";
const std::string DAXIMDAperture = "DAXIMDAperture";
const std::string DAXIMDBitsPerSample = "DAXIMDBitsPerSample";
const std::string DAXIMDColorSpace = "DAXIMDColorSpace";
const std::string DAXIMDEXIFVersion = "DAXIMDEXIFVersion";
const std::string DAXIMDExposureMode = "DAXIMDExposureMode";
const std::string DAXIMDExposureProgram = "DAXIMDExposureProgram";
const std::string DAXIMDExposureTimeSeconds = "DAXIMDExposureTimeSeconds";
const std::string DAXIMDExposureTimeString = "DAXIMDExposureTimeString";
const std::string DAXIMDFNumber = "DAXIMDFNumber";
const std::string DAXIMDFlashOnOff = "DAXIMDFlashOnOff";
const std::string DAXIMDFocalLength = "DAXIMDFocalLength";
const std::string DAXIMDHasAlphaChannel = "DAXIMDHasAlphaChannel";
const std::string DAXIMDISOSpeed = "DAXIMDISOSpeed";
const std::string DAXIMDLayerNames = "DAXIMDLayerNames";
const std::string DAXIMDMaxAperture = "DAXIMDMaxAperture";
const std::string DAXIMDMeteringMode = "DAXIMDMeteringMode";
const std::string DAXIMDOrientation = "DAXIMDOrientation";
const std::string DAXIMDPixelHeight = "DAXIMDPixelHeight";
const std::string DAXIMDPixelWidth = "DAXIMDPixelWidth";
const std::string DAXIMDPixelCount = "DAXIMDPixelCount";
const std::string DAXIMDProfileName = "DAXIMDProfileName";
const std::string DAXIMDRedEyeOnOff = "DAXIMDRedEyeOnOff";
const std::string DAXIMDResolutionHeightDPI = "DAXIMDResolutionHeightDPI";
const std::string DAXIMDResolutionWidthDPI = "DAXIMDResolutionWidthDPI";
const std::string DAXIMDWhiteBalance = "DAXIMDWhiteBalance";
const std::string DAXIMDAudioBitRate = "DAXIMDAudioBitRate";
const std::string DAXIMDCodecs = "DAXIMDCodecs";
const std::string DAXIMDDeliveryType = "DAXIMDDeliveryType";
const std::string DAXIMDMediaTypes = "DAXIMDMediaTypes";
const std::string DAXIMDStreamable = "DAXIMDStreamable";
const std::string DAXIMDTotalBitRate = "DAXIMDTotalBitRate";
const std::string DAXIMDVideoBitRate = "DAXIMDVideoBitRate";
const std::string DAXIMDAppleLoopDescriptors = "DAXIMDAppleLoopDescriptors";
const std::string DAXIMDAppleLoopsKeyFilterType = "DAXIMDAppleLoopsKeyFilterType";
const std::string DAXIMDAppleLoopsLoopMode = "DAXIMDAppleLoopsLoopMode";
const std::string DAXIMDAppleLoopsRootKey = "DAXIMDAppleLoopsRootKey";
const std::string DAXIMDAudioChannelCount = "DAXIMDAudioChannelCount";
const std::string DAXIMDAudioEncodingApplication = "DAXIMDAudioEncodingApplication";
const std::string DAXIMDAudioSampleRate = "DAXIMDAudioSampleRate";
const std::string DAXIMDAudioTrackNumber = "DAXIMDAudioTrackNumber";
const std::string DAXIMDComposer = "DAXIMDComposer";
const std::string DAXIMDGeneralMIDISequence = "DAXIMDGeneralMIDISequence";
const std::string DAXIMDKeySignature = "DAXIMDKeySignature";
const std::string DAXIMDLyricist = "DAXIMDLyricist";
const std::string DAXIMDMusicalGenre = "DAXIMDMusicalGenre";
const std::string DAXIMDMusicalInstrumentCategory = "DAXIMDMusicalInstrumentCategory";
const std::string DAXIMDMusicalInstrumentName = "DAXIMDMusicalInstrumentName";
const std::string DAXIMDRecodingDate = "DAXIMDRecodingDate";
const std::string DAXIMDRecordingYear = "DAXIMDRecordingYear";
const std::string DAXIMDTempo = "DAXIMDTempo";
const std::string DAXIMDTimeSignature = "DAXIMDTimeSignature";
const std::string DAXIMDFSContentChangeDate = "DAXIMDFSContentChangeDate";
const std::string DAXIMDFSCreationDate = "DAXIMDFSCreationDate";
const std::string DAXIMDFSInvisible = "DAXIMDFSInvisible";
const std::string DAXIMDFSIsExtensionHidden = "DAXIMDFSIsExtensionHidden";
const std::string DAXIMDFSLabel = "DAXIMDFSLabel";
const std::string DAXIMDFSName = "DAXIMDFSName";
const std::string DAXIMDFSNodeCount = "DAXIMDFSNodeCount";
const std::string DAXIMDOwnerGroupID = "DAXIMDOwnerGroupID";
const std::string DAXIMDOwnerUserID = "DAXIMDOwnerUserID";
const std::string DAXIMDFSSize = "DAXIMDFSSize";
const std::string DAXIMDPath = "DAXIMDPath";
const std::string DAXIMD_UserTags = "_DAXIMDUserTags";  // leading underscore
const std::string DAXIMDParent = "DAXIMDParent";
const std::string DAXIMDSearchFileName = "DAXIMDSearchFileName";
const std::string DAXIMDExtension = "DAXIMDExtension";
const std::string DAXIMDPrivilege = "DAXIMDPrivilege";
const std::string DAXIMDIsDir = "DAXIMDIsDir";
const std::string DAXIMDWildcard = "DAXIMDWildcard";
const std::string DAXIMDIsEncrypted = "DAXIMDIsEncrypted";
const std::string DAXIMD_FinderLabel = "_DAXIMDFinderLabel";  // leading underscore
const std::string DAXIMD_GroupId = "_DAXIMDGroupId";          // leading underscore
const std::string DAXIMDFinderOpenDate = "DAXIMDFinderOpenDate";
const std::string DAXIMDLogicalSize = "DAXIMDLogicalSize";
const std::string DAXIMDPhysicalSize = "DAXIMDPhysicalSize";
const std::string DAXIMDDateAdded = "DAXIMDDateAdded";
const std::string DAXIMDPeopleDisplayName = "DAXIMDPeopleDisplayName";
const std::string DAXIMDSubject = "DAXIMDSubject";
const std::string DAXIMDPageCount = "DAXIMDPageCount";
const std::string DAXIMDWordCount = "DAXIMDWordCount";
const std::string DAXIMDTemplate = "DAXIMDTemplate";
const std::string DAXIMDLicense = "DAXIMDLicense";
const std::string DAXIMDCategory = "DAXIMDCategory";
const std::string DAXIMDManager = "DAXIMDManager";

// Every key, in definition order.
const std::array<const std::string*, 138> kAttributeKeys = {
    &DAXIMDAttributeChangeDate,
    &DAXIMDAudiences,
    &DAXIMDAuthors,
    &DAXIMDAuthorAddresses,
    &DAXIMDCity,
    &DAXIMDComment,
    &DAXIMDContactKeywords,
    &DAXIMDContentCreationDate,
    &DAXIMDContentModificationDate,
    &DAXIMDContentType,
    &DAXIMDContentTypeTree,
    &DAXIMDContributors,
    &DAXIMDCopyright,
    &DAXIMDCountry,
    &DAXIMDCoverage,
    &DAXIMDCreator,
    &DAXIMDDescription,
    &DAXIMDDisplayName,
    &DAXIMDDueDate,
    &DAXIMDDurationSecond,
    &DAXIMDEmailAddresses,
    &DAXIMDEncodingApplications,
    &DAXIMDFinderComment,
    &DAXIMDFonts,
    &DAXIMDHeadline,
    &DAXIMDIdentifier,
    &DAXIMDInstantMessageAddresses,
    &DAXIMDInstructions,
    &DAXIMDKeywords,
    &DAXIMDKind,
    &DAXIMDLanguages,
    &DAXIMDLastUsedDate,
    &DAXIMDNumberOfPages,
    &DAXIMDNamedLocation,
    &DAXIMDOrganizations,
    &DAXIMDPageHeight,
    &DAXIMDPageWidth,
    &DAXIMDParticipants,
    &DAXIMDPhoneNumbers,
    &DAXIMDProjects,
    &DAXIMDPublishers,
    &DAXIMDRecipients,
    &DAXIMDRecipientAddresses,
    &DAXIMDRights,
    &DAXIMDSecurityMethod,
    &DAXIMDStarRating,
    &DAXIStateOrProvince,
    &DAXIMDTextContent,
    &DAXIMDTitle,
    &DAXIMDVersion,
    &DAXIMDWhereFroms,
    &DAXIMDAcquisitionMake,
    &DAXIMDAcquisitionModel,
    &DAXIMDAlbum,
    &DAXIMDAperture,
    &DAXIMDBitsPerSample,
    &DAXIMDColorSpace,
    &DAXIMDEXIFVersion,
    &DAXIMDExposureMode,
    &DAXIMDExposureProgram,
    &DAXIMDExposureTimeSeconds,
    &DAXIMDExposureTimeString,
    &DAXIMDFNumber,
    &DAXIMDFlashOnOff,
    &DAXIMDFocalLength,
    &DAXIMDHasAlphaChannel,
    &DAXIMDISOSpeed,
    &DAXIMDLayerNames,
    &DAXIMDMaxAperture,
    &DAXIMDMeteringMode,
    &DAXIMDOrientation,
    &DAXIMDPixelHeight,
    &DAXIMDPixelWidth,
    &DAXIMDPixelCount,
    &DAXIMDProfileName,
    &DAXIMDRedEyeOnOff,
    &DAXIMDResolutionHeightDPI,
    &DAXIMDResolutionWidthDPI,
    &DAXIMDWhiteBalance,
    &DAXIMDAudioBitRate,
    &DAXIMDCodecs,
    &DAXIMDDeliveryType,
    &DAXIMDMediaTypes,
    &DAXIMDStreamable,
    &DAXIMDTotalBitRate,
    &DAXIMDVideoBitRate,
    &DAXIMDAppleLoopDescriptors,
    &DAXIMDAppleLoopsKeyFilterType,
    &DAXIMDAppleLoopsLoopMode,
    &DAXIMDAppleLoopsRootKey,
    &DAXIMDAudioChannelCount,
    &DAXIMDAudioEncodingApplication,
    &DAXIMDAudioSampleRate,
    &DAXIMDAudioTrackNumber,
    &DAXIMDComposer,
    &DAXIMDGeneralMIDISequence,
    &DAXIMDKeySignature,
    &DAXIMDLyricist,
    &DAXIMDMusicalGenre,
    &DAXIMDMusicalInstrumentCategory,
    &DAXIMDMusicalInstrumentName,
    &DAXIMDRecodingDate,
    &DAXIMDRecordingYear,
    &DAXIMDTempo,
    &DAXIMDTimeSignature,
    &DAXIMDFSContentChangeDate,
    &DAXIMDFSCreationDate,
    &DAXIMDFSInvisible,
    &DAXIMDFSIsExtensionHidden,
    &DAXIMDFSLabel,
    &DAXIMDFSName,
    &DAXIMDFSNodeCount,
    &DAXIMDOwnerGroupID,
    &DAXIMDOwnerUserID,
    &DAXIMDFSSize,
    &DAXIMDPath,
    &DAXIMD_UserTags,
    &DAXIMDParent,
    &DAXIMDSearchFileName,
    &DAXIMDExtension,
    &DAXIMDPrivilege,
    &DAXIMDIsDir,
    &DAXIMDWildcard,
    &DAXIMDIsEncrypted,
    &DAXIMD_FinderLabel,
    &DAXIMD_GroupId,
    &DAXIMDFinderOpenDate,
    &DAXIMDLogicalSize,
    &DAXIMDPhysicalSize,
    &DAXIMDDateAdded,
    &DAXIMDPeopleDisplayName,
    &DAXIMDSubject,
    &DAXIMDPageCount,
    &DAXIMDWordCount,
    &DAXIMDTemplate,
    &DAXIMDLicense,
    &DAXIMDCategory,
    &DAXIMDManager,
};

// The symbol under which a host finds the plug-in's entry.
const std::string kEntryPointName = "GetMeta";

}  // namespace daxi
