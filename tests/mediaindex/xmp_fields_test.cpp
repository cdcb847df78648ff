// The photo reader's own XMP reader: which packets it reads and which it leaves to exiv2, and,
// for every packet it reads, the record's properties exactly as exiv2's decode gives them. Then
// the JPEG side: the one XMP segment hidden from exiv2 and handed over as exiv2 would read it.
#include "xmp_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <exiv2/exiv2.hpp>
#include <string>
#include <vector>

#include "case_name.h"
#include "media_test_support.h"
#include "photo_io.h"
#include "photo_tags.h"
#include "test_files.h"
#include "xmp_agreement.h"

namespace {

using media_test::run;
using media_test::shell_quoted;
using test_support::operator<<;

// These adjacent literals join into one string. It opens with a blank because packet() and the
// bare_rdf case place it straight after "<rdf:RDF". It must stay defined above kPackets, whose
// rows are built from it during static initialisation, in the order of definition. A case that
// uses a prefix not bound here has to declare it itself.
const std::string kNamespaces =
    R"( xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#")"
    R"( xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:xmp="http://ns.adobe.com/xap/1.0/")"
    R"( xmlns:exif="http://ns.adobe.com/exif/1.0/" xmlns:tiff="http://ns.adobe.com/tiff/1.0/")"
    R"( xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/")";

// A whole packet around one or more descriptions.
std::string packet(const std::string& descriptions) {
  // The begin attribute holds the three bytes of the UTF-8 byte order mark. The doctype case cuts
  // off this first line by the length of its own copy of the text, so a change here has to be made
  // there too.
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"test\">\n<rdf:RDF" +
         kNamespaces + ">\n" + descriptions + "\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// Both arguments go in unescaped, so a case can pass broken markup or raw bytes on purpose. The
// empty rdf:about is the same for each call, which makes two descriptions in one packet speak of
// the same resource; different_abouts writes its own tags to get around that.
std::string description(const std::string& attributes, const std::string& elements) {
  return "<rdf:Description rdf:about=\"\" " + attributes + ">" + elements + "</rdf:Description>";
}

// The items bring their own rdf:li tags and languages, since the cases turn on which languages are
// there, how they are spelled and in what order they come.
std::string alt(const std::string& property, const std::string& items) {
  return "<" + property + "><rdf:Alt>" + items + "</rdf:Alt></" + property + ">";
}

// The number in each name keeps the attributes distinct, as XML allows a name only once in an
// element. A count of 2 gives xmp:P0="v" xmp:P1="v" tiff:Make="Last". The property the record
// reads comes last, so a reader that stopped early would lose it and differ from exiv2.
std::string many_properties(int count) {
  std::string attributes;
  for (int i = 0; i < count; ++i) attributes += " xmp:P" + std::to_string(i) + "=\"" + "v\"";
  return packet(description(attributes + " tiff:Make=\"Last\"", ""));
}

// A depth of 2 gives two opening tags followed by two closing ones, with nothing in the innermost.
// As all levels share one name, the closing tags need no reversing. The table calls it with 20,
// which is read here, and with 100000, which is left to exiv2.
std::string deep_structure(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<xmp:S rdf:parseType=\"Resource\">";
    close += "</xmp:S>";
  }
  return packet(description("", open + close));
}

struct PacketCase {
  const char* name;
  // This is a std::string rather than a literal pointer because the rows are put together at run
  // time and the utf16 row contains zero bytes, which would end a C string.
  std::string packet;
  bool read;  // read here, rather than left to exiv2
};

// Several rows come in pairs that mark where reading stops: "types=Bag" is text but "type=Bag x"
// is left to exiv2, "en-US" is read but "EN" is not, and two descriptions are read unless both set
// tiff:Make. Keep both halves when changing one. The utf16 row gives its length, 6, because its
// literal has zero bytes inside: FF FE, then "<" and "x", each followed by a zero.
const std::vector<PacketCase> kPackets = {
    // Read here, and then exactly as exiv2 reads them.
    {"attributes",
     packet(description(
         R"(tiff:Make="Maker" exif:FNumber="28/10" photoshop:DateCreated="2020-01-02")", "")),
     true},
    {"elements",
     packet(description("",
                        "<tiff:Model> Model X </tiff:Model><exif:ExposureTime>1/250"
                        "</exif:ExposureTime><xmp:CreateDate>2021-02-03T04:05:06+01:00"
                        "</xmp:CreateDate>")),
     true},
    {"alt_with_default",
     packet(description("", alt("dc:title", R"(<rdf:li xml:lang="de">Titel</rdf:li>)"
                                            R"(<rdf:li xml:lang="x-default">Title</rdf:li>)"))),
     true},
    {"alt_without_default",
     packet(description("", alt("dc:description", R"(<rdf:li xml:lang="fr">Deux</rdf:li>)"
                                                  R"(<rdf:li xml:lang="de">Eins</rdf:li>)"))),
     true},
    {"alt_region_language",
     packet(description("", alt("dc:title", R"(<rdf:li xml:lang="en-US">Colour</rdf:li>)"))), true},
    {"seq",
     packet(description("",
                        "<exif:ISOSpeedRatings><rdf:Seq><rdf:li>400</rdf:li><rdf:li>800"
                        "</rdf:li></rdf:Seq></exif:ISOSpeedRatings>")),
     true},
    {"bag",
     packet(description("",
                        "<exif:ISOSpeedRatings><rdf:Bag><rdf:li>200</rdf:li></rdf:Bag>"
                        "</exif:ISOSpeedRatings>")),
     true},
    {"empty_seq",
     packet(description("", "<exif:ISOSpeedRatings><rdf:Seq/></exif:ISOSpeedRatings>")), true},
    {"iso_as_text", packet(description(R"(exif:ISOSpeedRatings="100")", "")), true},
    {"two_descriptions",
     packet(description(R"(tiff:Make="Maker")", "") +
            description("", alt("dc:title", R"(<rdf:li xml:lang="x-default">T</rdf:li>)"))),
     true},
    {"odd_prefixes",
     "<y:xmpmeta xmlns:y=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/"
     "22-rdf-syntax-ns#\"><rdf:Description xmlns:t=\"http://ns.adobe.com/tiff/1.0/\" "
     "xmlns:e=\"http://ns.adobe.com/exif/1.0/\" t:Make=\"By URI\" e:FNumber=\"1/1\">"
     "<t:Model>Model</t:Model>"
     "</rdf:Description></rdf:RDF></y:xmpmeta>",
     true},
    {"odd_prefix_of_dublin_core",
     "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
     "xmlns:d=\"http://purl.org/dc/elements/1.1/\"><d:title><rdf:Alt><rdf:li "
     "xml:lang=\"x-default\">T</rdf:li></rdf:Alt></d:title></rdf:Description></rdf:RDF>",
     true},
    {"nested_structures", deep_structure(20), true},
    {"bare_rdf", "<rdf:RDF" + kNamespaces + "><rdf:Description tiff:Make=\"Bare\"/></rdf:RDF>",
     true},
    {"entities_and_cdata",
     packet(description(R"(tiff:Make="A &amp; B &#233; &#x00E9;")",
                        "<tiff:Model><![CDATA[<M&M>]]> &lt;2&gt;</tiff:Model>")),
     true},
    {"line_break_escape", packet(description(R"(tiff:Make="one&#xA;two")", "")), true},
    {"structures_beside",
     packet(description(
         R"(tiff:Make="Maker")",
         R"(<exif:Flash exif:Fired="False" exif:Mode="0"/>)"
         R"(<xmp:Region rdf:parseType="Resource"><xmp:Names><rdf:Bag>)"
         R"(<rdf:li xmp:Name="A"/><rdf:li rdf:parseType="Resource"><xmp:Name>B</xmp:Name>)"
         R"(</rdf:li></rdf:Bag></xmp:Names></xmp:Region>)")),
     true},
    {"many_properties", many_properties(20000), true},
    {"type_prefix_elsewhere_is_text", packet(description(R"(tiff:Make="types=Bag")", "")), true},

    // Left to exiv2: refused, repaired or reworked by it or its toolkit.
    {"malformed", packet(description(R"(tiff:Make="Maker")", "<tiff:Model>X</tiff:Mode>")), false},
    {"cut_short", packet(description(R"(tiff:Make="Maker")", "")).substr(0, 200), false},
    {"doctype",
     "<!DOCTYPE x [<!ENTITY e \"Entity\">]>" +
         packet(description(R"(tiff:Make="&e;")", ""))
             .substr(
                 std::string("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n")
                     .size()),
     false},
    {"latin1_byte", packet(description("tiff:Make=\"Caf\xE9\"", "")), false},
    {"control_character", packet(description("tiff:Make=\"A\x01\"", "")), false},
    {"control_escape", packet(description(R"(tiff:Make="A&#x41;")", "")), false},
    {"twice_in_two_descriptions",
     packet(description(R"(tiff:Make="One")", "") + description(R"(tiff:Make="Two")", "")), false},
    {"different_abouts",
     packet("<rdf:Description rdf:about=\"a\" tiff:Make=\"One\"/>"
            "<rdf:Description rdf:about=\"b\" tiff:Model=\"Two\"/>"),
     false},
    {"alias", packet(description(R"(tiff:ImageDescription="Moved to dc:description")", "")), false},
    {"simple_title", packet(description(R"(dc:title="Made an alternative")", "")), false},
    {"title_as_bag",
     packet(description("", "<dc:title><rdf:Bag><rdf:li>T</rdf:li></rdf:Bag></dc:title>")), false},
    {"alt_item_without_language",
     packet(description("", alt("dc:title", R"(<rdf:li xml:lang="x-default">A</rdf:li>)"
                                            R"(<rdf:li>B</rdf:li>)"))),
     false},
    {"alt_language_twice",
     packet(description("", alt("dc:title", R"(<rdf:li xml:lang="x-default">A</rdf:li>)"
                                            R"(<rdf:li xml:lang="x-default">B</rdf:li>)"))),
     false},
    {"alt_language_in_upper_case",
     packet(description("", alt("dc:title", R"(<rdf:li xml:lang="EN">A</rdf:li>)"))), false},
    {"seq_item_with_language",
     packet(description("",
                        "<exif:ISOSpeedRatings><rdf:Seq><rdf:li xml:lang=\"en\">1</rdf:li>"
                        "</rdf:Seq></exif:ISOSpeedRatings>")),
     false},
    {"record_property_as_structure",
     packet(description("", R"(<tiff:Make rdf:parseType="Resource"><xmp:A>1</xmp:A></tiff:Make>)")),
     false},
    {"text_beside_array",
     packet(description("",
                        "<exif:ISOSpeedRatings>1<rdf:Seq><rdf:li>2</rdf:li></rdf:Seq>"
                        "</exif:ISOSpeedRatings>")),
     false},
    {"blanks_in_empty_structure",
     packet(description("", R"(<exif:Flash exif:Fired="False"> </exif:Flash>)")), false},
    {"typed_value", packet(description(R"(tiff:Make="type=Bag x")", "")), false},
    {"qualified_property", packet(description("", R"(<tiff:Make xml:lang="en">Maker</tiff:Make>)")),
     false},
    {"nested_description", packet(description("", "<xmp:S><rdf:Description xmp:A=\"1\"/></xmp:S>")),
     false},
    {"xpacket_inside", packet(description("", "<?xpacket end=\"w\"?>")), false},
    {"rdf_under_another_prefix",
     "<r:RDF xmlns:r=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><r:Description "
     "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"M\"/></r:RDF>",
     false},
    {"rdf_prefix_elsewhere",
     packet(description("", "<tiff:Make xmlns:rdf=\"http://example.com/\">M</tiff:Make>")), false},
    {"default_namespace",
     packet(description("", "<Model xmlns=\"http://ns.adobe.com/tiff/1.0/\">M</Model>")), false},
    {"record_prefix_on_another_namespace",
     packet(description(R"(xmlns:exif="http://example.com/not-exif/" exif:FNumber="1/1")", "")),
     false},
    {"old_dublin_core_uri",
     packet(description("xmlns:old=\"http://purl.org/dc/1.1/\" old:source=\"S\"", "")), false},
    {"no_rdf", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">just text, nothing else</x:xmpmeta>", false},
    {"no_property", packet(description("", "")), false},
    {"deep", deep_structure(100000), false},
    {"utf16", std::string("\xFF\xFE<\0x\0", 6) + std::string(32, 'x'), false},
};

// The fixture has no state of its own; it only gives TEST_P its parameter type.
class XmpPacketTest : public ::testing::TestWithParam<PacketCase> {};

// Both checks are needed. Comparing values alone would not notice a reader that had started to
// leave more packets to exiv2, and the flag alone would not notice a wrong value in a packet that
// is read.
TEST_P(XmpPacketTest, ReadAsExiv2ReadsItOrLeftToIt) {
  const PacketCase& c = GetParam();
  const daxi::fuzz::XmpAgreement agreement = daxi::fuzz::compare_with_exiv2(c.packet);
  EXPECT_EQ(agreement.read, c.read);
  EXPECT_EQ(agreement.difference, "");
}

// Each row becomes a test of its own, so a packet that fails is reported by itself and the others
// still run.
INSTANTIATE_TEST_SUITE_P(Packets, XmpPacketTest, ::testing::ValuesIn(kPackets), CaseName());

// The expected values are written out here instead of being taken from a comparison, so this test
// also pins the value types and the order of items that callers get.
TEST(XmpFieldsTest, ValuesAsTheRecordTakesThem) {
  Exiv2::XmpData tags;
  // The reader must accept this packet before its tags mean anything, so a refusal ends the test
  // here.
  ASSERT_TRUE(daxi::media::read_xmp_fields(
      packet(description(R"(tiff:Make="A &amp; B")",
                         alt("dc:title", R"(<rdf:li xml:lang="de">Titel</rdf:li>)"
                                         R"(<rdf:li xml:lang="x-default">Title</rdf:li>)") +
                             "<exif:ISOSpeedRatings><rdf:Seq><rdf:li>400</rdf:li><rdf:li>800"
                             "</rdf:li></rdf:Seq></exif:ISOSpeedRatings>")),
      tags));
  EXPECT_EQ(tags.findKey(Exiv2::XmpKey("Xmp.tiff.Make"))->toString(), "A & B");
  const auto title = tags.findKey(Exiv2::XmpKey("Xmp.dc.title"));
  ASSERT_NE(title, tags.end());
  // Text that merely prints alike is not enough: the title has to be a real language alternative,
  // or the cast gives null. The lookups below go by language, so it does not matter that "de"
  // comes before "x-default" in the packet.
  const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*>(&title->value());
  ASSERT_NE(alternatives, nullptr);
  EXPECT_EQ(alternatives->value_.at("x-default"), "Title");
  EXPECT_EQ(alternatives->value_.at("de"), "Titel");
  const auto iso = tags.findKey(Exiv2::XmpKey("Xmp.exif.ISOSpeedRatings"));
  ASSERT_NE(iso, tags.end());
  // Item 0 is the first in the sequence, 400, and the count of 2 shows that 800 was kept beside
  // it.
  EXPECT_EQ(iso->toLong(0), 400);
  EXPECT_EQ(iso->count(), 2);
}

// A packet that bound a prefix of the record's to another namespace has exiv2 name that namespace
// so from then on; later packets are left to exiv2. Run in a process of its own: exiv2 keeps the
// name for the rest of it.
TEST(XmpFieldsDeathTest, LeftToExiv2AfterAPrefixWasTaken) {
  // The same packet is offered before and after the decode, so only what exiv2 has kept in between
  // can change the answer.
  const std::string plain = packet(description(R"(exif:FNumber="28/10")", ""));
  // The exit code tells the outcomes apart: 1 if the plain packet was refused at the start, 2 if
  // it was still read after the prefix was taken, and 0 if it was read first and then refused. The
  // empty pattern accepts whatever is written to stderr. std::_Exit ends the child process without
  // running destructors or exit handlers.
  EXPECT_EXIT(
      {
        Exiv2::XmpData tags;
        if (!daxi::media::read_xmp_fields(plain, tags)) std::_Exit(1);
        Exiv2::XmpParser::decode(
            tags, packet(description(
                      R"(xmlns:exif="http://example.com/not-exif/" exif:FNumber="1/1")", "")));
        std::_Exit(daxi::media::read_xmp_fields(plain, tags) ? 2 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- A JPEG's XMP segment ------------------------------------------------------------------------

// The packet exiv2 reads of a photo shown as the photo reader shows it without hiding its XMP.
std::string exiv2_packet(const std::string& path) {
  // The order matters: the file is opened, then the hiding is set up, and only then does exiv2 get
  // the object to read through. release() hands ownership to exiv2, so `io` is null afterwards and
  // must not be used.
  auto io = std::make_unique<daxi::media::PhotoIo>(path);
  EXPECT_EQ(io->open(), 0);
  daxi::media::hide_from_exiv2(*io);
  auto image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(io.release()));
  image->readMetadata();
  // The packet as read, not made anew from its tags.
  image->writeXmpFromPacket(true);
  // The packet is copied into the returned string, which therefore outlives the image destroyed
  // here.
  return image->xmpPacket();
}

// Each test gets a newly made JPEG of its own. The ffmpeg and exiv2 command line programs have to
// be installed, as they make the test photos.
class JpegXmpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jpeg_ = files_.file("one.jpg");
    run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 " +
        shell_quoted(jpeg_));
    // The file needs to exist before exiv2 can add to it, so this comes second. It sets one
    // language alternative and one plain text, so that both kinds of value pass through the hidden
    // packet.
    run("exiv2 -M'set Xmp.dc.title LangAlt Hidden title' -M'set Xmp.tiff.Make Maker' " +
        shell_quoted(jpeg_));
  }

  // Opens `path` as the photo reader does: its XMP hidden from exiv2 and handed over.
  Exiv2::Image::AutoPtr open_hiding_xmp(const std::string& path, std::string& hidden) {
    // `hidden` is filled by the hiding step, before exiv2 opens the image. When nothing is hidden
    // it keeps what the caller put in, so callers pass an empty string.
    auto io = std::make_unique<daxi::media::PhotoIo>(path);
    EXPECT_EQ(io->open(), 0);
    daxi::media::hide_from_exiv2(*io, false, &hidden);
    auto image = Exiv2::ImageFactory::open(Exiv2::BasicIo::AutoPtr(io.release()));
    image->readMetadata();
    return image;
  }

  TempDir files_;
  // The path of a photo with one XMP segment. Tests that need another layout write a changed copy
  // to a new path.
  std::string jpeg_;
};

// The reference packet is read from the same file with its XMP left visible, so the comparison is
// byte for byte against what exiv2 itself extracts.
TEST_F(JpegXmpTest, OneSegmentHiddenAndHandedOverAsExiv2ReadsIt) {
  const std::string expected = exiv2_packet(jpeg_);
  // Without this, two empty packets would count as agreement.
  ASSERT_FALSE(expected.empty());
  std::string hidden;
  auto image = open_hiding_xmp(jpeg_, hidden);
  EXPECT_EQ(hidden, expected);
  EXPECT_TRUE(image->xmpPacket().empty());
  EXPECT_TRUE(image->xmpData().empty());
  // `tags` below is a reference, so the storage passed to xmp_tags, like the image, is declared in
  // this scope and stays alive while the tags are looked at.
  Exiv2::XmpData decoded;
  const Exiv2::XmpData& tags = daxi::media::xmp_tags(*image, "", decoded, hidden);
  ASSERT_NE(tags.findKey(Exiv2::XmpKey("Xmp.tiff.Make")), tags.end());
  EXPECT_EQ(tags.findKey(Exiv2::XmpKey("Xmp.tiff.Make"))->toString(), "Maker");
  ASSERT_NE(tags.findKey(Exiv2::XmpKey("Xmp.dc.title")), tags.end());
  // The title was set without naming a language, so exiv2 files it under x-default and prints that
  // in front of the text.
  EXPECT_EQ(tags.findKey(Exiv2::XmpKey("Xmp.dc.title"))->toString(),
            "lang=\"x-default\" Hidden title");
}

// A copy of the JPEG at `from` with its XMP segment twice, which the photo reader leaves to exiv2.
void write_xmp_twice(const std::string& from, const std::string& to) {
  std::string bytes = read_file(from);
  // The identifier that starts an XMP segment is 28 characters and a closing zero byte. The length
  // of 29 is given so that the zero is part of the search.
  const size_t name = bytes.find(std::string("http://ns.adobe.com/xap/1.0/\0", 29));
  // A failed ASSERT leaves only this function, which must return void for it to compile. The
  // failure is recorded, but the calling test goes on without the file at `to`.
  ASSERT_NE(name, std::string::npos);
  // Two marker bytes and two length bytes stand before the identifier, hence 4 back to the start
  // of the segment.
  const size_t start = name - 4;
  // The length is stored high byte first and counts its own two bytes but not the marker, so the
  // whole segment is 2 + size: bytes 01 2C give 300, and 302 bytes are copied. Without the casts,
  // a byte from 0x80 up could be sign-extended and spoil the sum.
  const size_t size = static_cast<unsigned char>(bytes[start + 2]) << 8 |
                      static_cast<unsigned char>(bytes[start + 3]);
  bytes.insert(start, bytes.substr(start, 2 + size));
  write_file(to, bytes);
}

// With a second XMP segment, which exiv2 might read in place of a hidden first one, exiv2 reads
// them as it always has.
TEST_F(JpegXmpTest, TwoSegmentsLeftToExiv2) {
  const std::string twice = files_.file("twice.jpg");
  write_xmp_twice(jpeg_, twice);
  std::string hidden;
  auto image = open_hiding_xmp(twice, hidden);
  // An empty string shows that neither segment was taken away. The checks below then show that
  // exiv2 read and decoded the XMP itself.
  EXPECT_EQ(hidden, "");
  image->writeXmpFromPacket(true);
  EXPECT_EQ(image->xmpPacket(), exiv2_packet(twice));
  EXPECT_FALSE(image->xmpData().empty());
}

// The whole record of a photo whose every XMP property the record reads is in its one packet, read
// by the photo reader's own XMP reader, is the record of the same packet decoded by exiv2: a
// property the record reads and the reader does not would be missing from the first.
TEST_F(JpegXmpTest, RecordOfTheOwnReadingIsTheRecordOfExiv2s) {
  const std::string photo = files_.file("own.jpg");
  run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=64x48 -frames:v 1 " +
      shell_quoted(photo));
  // The values differ on purpose wherever two properties describe the same thing. In APEX units a
  // shutter speed of 8/1 is 1/256 s, not 1/250, and an aperture of 4/1 is f/4, not f/2.8; the
  // three dates differ as well. A record that fell back from a lost property to its neighbour
  // would therefore show it. A property newly read by the record belongs in this list.
  run("exiv2 -M'set Xmp.tiff.Make Maker' -M'set Xmp.tiff.Model Model 7'"
      " -M'set Xmp.exif.ExposureTime 1/250' -M'set Xmp.exif.ShutterSpeedValue 8/1'"
      " -M'set Xmp.exif.FNumber 28/10' -M'set Xmp.exif.ApertureValue 4/1'"
      " -M'set Xmp.exif.ISOSpeedRatings XmpSeq 400'"
      " -M'set Xmp.exif.DateTimeOriginal 2020-05-06T07:08:09'"
      " -M'set Xmp.xmp.CreateDate 2021-01-02T03:04:05'"
      " -M'set Xmp.photoshop.DateCreated 2019-12-31'"
      " -M'set Xmp.dc.title LangAlt A title' -M'set Xmp.dc.description LangAlt A description' " +
      shell_quoted(photo));
  const std::string by_exiv2 = files_.file("exiv.jpg");
  // Doubling the segment is what sends this copy to exiv2, while the packet itself stays the same.
  write_xmp_twice(photo, by_exiv2);
  const media_test::Reading own = media_test::media_info(photo);
  const media_test::Reading decoded = media_test::media_info(by_exiv2);
  ASSERT_EQ(own.code, 0);
  ASSERT_EQ(decoded.code, 0);
  // Two records that had both missed the XMP would also be equal, so these two checks first make
  // sure that it reached the record.
  EXPECT_STREQ(own.info->szCameraMake, "Maker");
  EXPECT_STREQ(own.info->szTitle, "A title");
  // The two files necessarily have different paths. The whole array is copied, not just the text,
  // because the comparison below also sees the bytes after the terminating zero.
  std::memcpy(decoded.info->szPath, own.info->szPath, sizeof own.info->szPath);
  // Comparing raw bytes covers a field added later without a change here. It also takes in padding
  // and the unused ends of text fields, so those have to be filled the same way in each record.
  EXPECT_EQ(std::memcmp(own.info.get(), decoded.info.get(), sizeof *own.info), 0);
}

}  // namespace
