// The exported GUID constants: the same values as guids.h, as byte arrays.
#include "asf/guids.h"

#include "zendra/asf.h"

// Spells out the 16 bytes of a Guid as a brace initialiser, so the C arrays below take their
// values from the constants in guids.h and the two sets cannot drift apart. The argument is pasted
// sixteen times, so it should be a plain constant without side effects.
#define ZEN_GUID_BYTES(g)                                                                                         \
  {                                                                                                               \
    g.b[0], g.b[1], g.b[2], g.b[3], g.b[4], g.b[5], g.b[6], g.b[7], g.b[8], g.b[9], g.b[10], g.b[11], g.b[12], \
        g.b[13], g.b[14], g.b[15]                                                                                 \
  }

using namespace zen::asf;

extern "C" {
// In C++ a const array at namespace scope is local to its source unless an extern declaration
// comes before it, and the braces of extern "C" do not change that. A new array therefore needs
// its declaration in an included header.
const uint8_t SWMF_GUID_HDR[16] = ZEN_GUID_BYTES(kHeader);
const uint8_t SWMF_GUID_DATA[16] = ZEN_GUID_BYTES(kData);
const uint8_t SWMF_GUID_SIMPLE_INDEX[16] = ZEN_GUID_BYTES(kSimpleIndex);
const uint8_t SWMF_GUID_FILE_PROP[16] = ZEN_GUID_BYTES(kFileProperties);
const uint8_t SWMF_GUID_STRM_PROP[16] = ZEN_GUID_BYTES(kStreamProperties);
const uint8_t SWMF_GUID_CONTENT_DSC[16] = ZEN_GUID_BYTES(kContentDescription);
const uint8_t SWMF_GUID_HDR_EXTENSION[16] = ZEN_GUID_BYTES(kHeaderExtension);
const uint8_t SWMF_GUID_CODEC_LIST[16] = ZEN_GUID_BYTES(kCodecList);
const uint8_t SWMF_GUID_EXTENDED_CONTENT_DSC[16] = ZEN_GUID_BYTES(kExtendedContentDescription);
const uint8_t SWMF_GUID_STRM_BITRATE_PROP[16] = ZEN_GUID_BYTES(kStreamBitrateProperties);
const uint8_t SWMF_GUID_CONTENT_ENCRYPTION[16] = ZEN_GUID_BYTES(kContentEncryption);
const uint8_t SWMF_GUID_EXTENDED_CONTENT_ENCRYPTION[16] = ZEN_GUID_BYTES(kExtendedContentEncryption);
const uint8_t SWMF_GUID_PROTECTION_SYSTEM_IDENTIFIER[16] = ZEN_GUID_BYTES(kProtectionSystemIdentifier);
// Identifies a payload extension system inside the Extended Stream Properties, not an object of
// its own.
const uint8_t SWMF_Payload_Extension_Encryption_SampleID[16] = ZEN_GUID_BYTES(kPayloadExtensionSampleId);
// The header parser skips the system ID in a protection object without comparing it with this
// value.
const uint8_t SWMF_GUID_SYSTEM_ID_PLAYREADY[16] = ZEN_GUID_BYTES(kSystemIdPlayReady);
const uint8_t SWMF_GUID_EXT_STRM_PROP[16] = ZEN_GUID_BYTES(kExtendedStreamProperties);
const uint8_t SWMF_GUID_METADATA_LIB[16] = ZEN_GUID_BYTES(kMetadataLibrary);
const uint8_t SWMF_GUID_METADATA[16] = ZEN_GUID_BYTES(kMetadata);
const uint8_t SWMF_GUID_LANGUAGE_LIST[16] = ZEN_GUID_BYTES(kLanguageList);
const uint8_t SWMF_GUID_MEDIA_AUDIO[16] = ZEN_GUID_BYTES(kMediaAudio);
const uint8_t SWMF_GUID_MEDIA_VIDEO[16] = ZEN_GUID_BYTES(kMediaVideo);
const uint8_t SWMF_GUID_MEDIA_COMMAND[16] = ZEN_GUID_BYTES(kMediaCommand);
}
