// The ASF object and stream-type GUIDs the reader looks for.
#pragma once

#include "common/cursor.h"

namespace zen::asf {

// Holds the identifiers as constants parsed at compile time from their text form. The header
// reader compares them with the 16 bytes that open an object, or with the type field of a stream,
// and passes over objects that match none. Being inline, each is one object shared by the sources
// that include it.
inline constexpr Guid kHeader = Guid::parse("75B22630-668E-11CF-A6D9-00AA0062CE6C");
// parse_header insists on finding this right behind the Header Object.
inline constexpr Guid kData = Guid::parse("75B22636-668E-11CF-A6D9-00AA0062CE6C");
// Also the first 16 bytes expected of a side index file.
inline constexpr Guid kSimpleIndex = Guid::parse("33000890-E5B1-11CF-89F4-00A0C90349CB");
inline constexpr Guid kFileProperties = Guid::parse("8CABDCA1-A947-11CF-8EE4-00C00C205365");
inline constexpr Guid kStreamProperties = Guid::parse("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
inline constexpr Guid kContentDescription = Guid::parse("75B22633-668E-11CF-A6D9-00AA0062CE6C");
inline constexpr Guid kHeaderExtension = Guid::parse("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
inline constexpr Guid kCodecList = Guid::parse("86D15240-311D-11D0-A3A4-00A0C90348F6");
inline constexpr Guid kExtendedContentDescription = Guid::parse("D2D0A440-E307-11D2-97F0-00A0C95EA850");
inline constexpr Guid kStreamBitrateProperties = Guid::parse("7BF875CE-468D-11D1-8D82-006097C9A2B2");
inline constexpr Guid kContentEncryption = Guid::parse("2211B3FB-BD23-11D2-B4B7-00A0C955FC6E");
inline constexpr Guid kExtendedContentEncryption = Guid::parse("298AE614-2622-4C17-B935-DAE07EE9289C");
inline constexpr Guid kProtectionSystemIdentifier = Guid::parse("9A04F079-9840-4286-AB92-E65BE0885F95");
inline constexpr Guid kPayloadExtensionSampleId = Guid::parse("6698B84E-0AFA-4330-AEB2-1C0A98D7A44D");
inline constexpr Guid kSystemIdPlayReady = Guid::parse("F4637010-03C3-42CD-B932-B48ADF3A6A54");
// Looked for among the objects nested in the header extension, not at the top level.
inline constexpr Guid kExtendedStreamProperties = Guid::parse("14E6A5CB-C672-4332-8399-A96952065B5A");
// Read by the same code as kMetadata, both at the top level and in the header extension.
inline constexpr Guid kMetadataLibrary = Guid::parse("44231C94-9498-49D1-A141-1D134E457054");
inline constexpr Guid kMetadata = Guid::parse("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
inline constexpr Guid kLanguageList = Guid::parse("7C4346A9-EFE0-4BFC-B229-393EDE415C85");
// This and the two below are values of the type field in Stream Properties, not object
// identifiers.
inline constexpr Guid kMediaAudio = Guid::parse("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr Guid kMediaVideo = Guid::parse("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
inline constexpr Guid kMediaCommand = Guid::parse("59DACFC0-59E6-11D0-A3AC-00A0C90348F6");

}  // namespace zen::asf
