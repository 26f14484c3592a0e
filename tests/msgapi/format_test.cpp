/* The bytes a new area and its first message put on disk, checked against the format's
 * worked examples; the layout tables against the records' sizes; and the addressee hash
 * against known index values. */
#include <span>

#include "msgtest.h"

using Format = MsgApiTest;

// The expected header starts as 256 zero bytes, so a stray value in a field not set below fails
// the test as well.
TEST_F(Format, FreshAreaHeaderIsTheEmptyBaseByteForByte)
{
    TempDir dir;
    HAREA a = MsgOpenArea(dir.file("new").c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    EXPECT_EQ(a->num_msg, 0u);
    EXPECT_EQ(a->high_msg, 0u);
    ASSERT_EQ(MsgCloseArea(a), 0);

    std::string want(256, '\0');
    // Values are little-endian, so 256 puts its 1 in the second byte of a field: len starts at
    // 0x00 and end_frame at 0x78.
    want[0x01] = 0x01;  /* len 256 */
    want[0x14] = 0x01;  /* uid 1 */
    want[0x79] = 0x01;  /* end_frame 256 */
    want[0x82] = 0x1c;  /* sz_sqhdr 28 */
    std::string sqd = dir.read("new.sqd");
    EXPECT_EQ(Hex(sqd), Hex(want));
    EXPECT_TRUE(dir.exists("new.sqi"));
    EXPECT_EQ(dir.read("new.sqi").size(), 0u);
    EXPECT_FALSE(dir.exists("new.sql"));
}

TEST_F(Format, FirstMessageFrameAndIndexRecord)
{
    TempDir dir;
    HAREA a = MsgOpenArea(dir.file("one").c_str(), MSGAREA_CRIFNEC, MSGTYPE_SQUISH);
    ASSERT_NE(a, nullptr) << MsgErrorText();
    MsgHeader h = MakeHeader("Sysop", "All", "Hi");
    // The closing zero is appended by hand because a string built from a literal stops at its
    // first zero; it counts as the 23rd control byte.
    std::string ctrl = std::string("\x01MSGID: 1:2/3 0001abcd") + '\0';
    ASSERT_EQ(ctrl.size(), 23u);
    ASSERT_EQ(WriteMsg(a, h, "Hello\r", ctrl), 0) << MsgErrorText();
    EXPECT_EQ(a->num_msg, 1u);
    EXPECT_EQ(a->high_msg, 1u);
    ASSERT_EQ(MsgCloseArea(a), 0);

    std::string sqi = dir.read("one.sqi");
    // Three little-endian values: frame offset 0x100, uid 1 and 0x682C, the hash of "All" with the
    // read flag clear.
    EXPECT_EQ(Hex(sqi), Hex(Bytes({0x00, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x2C, 0x68,
                                   0x00, 0x00})));

    std::string sqd = dir.read("one.sqd");
    // The whole file is 256 + 28 + 238 + 23 + 6 = 551 bytes: base header, frame header, message
    // header, control bytes and text.
    ASSERT_EQ(sqd.size(), 551u);
    EXPECT_EQ(Field(sqd, 0, SQB_NUM_MSG), 1u);
    EXPECT_EQ(Field(sqd, 0, SQB_HIGH_MSG), 1u);
    // The base header holds the next uid to give, so it is 2 once the first message has taken 1.
    EXPECT_EQ(Field(sqd, 0, SQB_UID), 2u);
    EXPECT_EQ(Field(sqd, 0, SQB_BEGIN_FRAME), 0x100u);
    EXPECT_EQ(Field(sqd, 0, SQB_LAST_FRAME), 0x100u);
    EXPECT_EQ(Field(sqd, 0, SQB_FREE_FRAME), 0u);
    EXPECT_EQ(Field(sqd, 0, SQB_LAST_FREE), 0u);
    EXPECT_EQ(Field(sqd, 0, SQB_END_FRAME), 551u);
    // Both links are 0 because the frame is alone in its chain. Frame and message length are both
    // 0x10B, 238 + 23 + 6 = 267, and 0x17 is the control length.
    EXPECT_EQ(Hex(sqd.substr(0x100, 28)),
              Hex(Bytes({0x53, 0x44, 0xAE, 0xAF, 0, 0, 0, 0, 0, 0, 0, 0, 0x0B, 0x01, 0, 0, 0x0B,
                         0x01, 0, 0, 0x17, 0, 0, 0, 0, 0, 0, 0})));
    const size_t x = 0x11C; /* the message header, after the frame header */
    // MakeHeader sets only MSGLOCAL; the library adds MSGUID when it stores the message.
    EXPECT_EQ(Field(sqd, x, SQX_ATTR), MSGLOCAL | MSGUID);
    EXPECT_EQ(sqd.substr(x + SQX_FROM.ofs, 6), std::string("Sysop\0", 6));
    EXPECT_EQ(sqd.substr(x + SQX_TO.ofs, 4), std::string("All\0", 4));
    EXPECT_EQ(Hex(sqd.substr(x + SQX_WRITTEN_DATE.ofs, 4)), "93 40 61 9e ");
    EXPECT_EQ(x + SQX_UMSGID.ofs, 0x1F2u);
    EXPECT_EQ(Field(sqd, x, SQX_UMSGID), 1u);
    // MakeHeader leaves the text date empty, so this one was made by the library from the packed
    // date and time.
    EXPECT_EQ(sqd.substr(x + SQX_FTSC_DATE.ofs, 20), std::string("19 Apr 12  19:51:02\0", 20));
    // Control bytes start at 0x11C + 238 = 0x20A, and the text follows at 0x20A + 23 = 0x221.
    EXPECT_EQ(sqd.substr(0x20A, 23), ctrl);
    EXPECT_EQ(sqd.substr(0x221, 6), "Hello\r");
}

/* The layout tables against the format's record sizes: each record's fields follow one
 * another from offset 0 without gap or overlap and end at the record's size. */
TEST(Layout, FieldsTileEachRecord)
{
    // The sizes are written out as numbers, so a table and its length constant cannot drift
    // together unnoticed.
    struct {
        const char* record;
        std::span<const SqField> fields;
        uint32_t size, named;
    } records[] = {
        {"base header", SQ_BASE_FIELDS, 256, SQ_BASE_LEN},
        {"frame header", SQ_FRAME_FIELDS, 28, SQ_FRAME_LEN},
        {"message header", SQ_XMSG_FIELDS, 238, SQ_XMSG_LEN},
        {"index record", SQ_IDX_FIELDS, 12, SQ_IDX_LEN},
    };
    for (const auto& r : records) {
        uint32_t at = 0;
        for (const SqField& f : r.fields) {
            EXPECT_EQ(f.ofs, at) << r.record << ", field " << f.name;
            // An empty field would pass the offset checks, as it leaves the running end where it
            // was.
            EXPECT_GT(f.size, 0u) << r.record << ", field " << f.name;
            // The end is taken from the field's own offset, so one misplaced field does not make
            // all the later ones fail.
            at = f.ofs + f.size;
        }
        EXPECT_EQ(at, r.size) << r.record;
        EXPECT_EQ(r.named, r.size) << r.record;
    }
}

TEST(Hash, MatchesIndexValuesOfRealBases)
{
    // Letter case must not matter. For "All" the value equals shifting left four bits and adding
    // each small letter: 0x61, 0x610 + 0x6C = 0x67C, 0x67C0 + 0x6C = 0x682C. The values here leave
    // the top bit clear, where the index keeps its read flag.
    struct {
        const char* to;
        uint32_t hash;
    } cases[] = {
        {"All", 0x0000682C},
        {"all", 0x0000682C},
        {"ALL", 0x0000682C},
        {"Sysop", 0x007B0A60},
        {"Kostya Pakhomov", 0x70C08876},
        {"Rinat H. Sadretdinow", 0x4CFC10E7},
        {"Denis Chernayev", 0x6D95EFE6},
        {"", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(SquishHash(c.to), c.hash) << c.to;
}
