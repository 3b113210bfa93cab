// The DSD file source element and the renderer's caps, through the built modules.
#include "dsd-filters/source/DsdFileCaps.h"
#include "dsd-filters/tests/DsdFilterTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace dsdfilters;
using namespace dsdfilters::testing;

class DsdFileSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartGstreamer(); }
    void SetUp() override
    {
        m_source = gst_element_factory_make("dsdfilesrc", nullptr);
        ASSERT_NE(m_source, nullptr) << "module not found in " << QVLD_GST_PLUGIN_DIR;
        gst_object_ref_sink(m_source);
    }
    void TearDown() override
    {
        // A failed assertion in SetUp skips the test body but not TearDown, so the element may
        // still be null here.
        if (m_source != nullptr)
            gst_object_unref(m_source);
    }
    std::string Location()
    {
        gchar* name = nullptr;
        // The getter hands over a copy of the string, which has to be freed; g_free also takes
        // null.
        g_object_get(m_source, "location", &name, nullptr);
        std::string text = name != nullptr ? name : "<none>";
        g_free(name);
        return text;
    }
    // The source's answer to the file name query; "<none>" without a name.
    std::string AskedName()
    {
        GstPad* pad = gst_element_get_static_pad(m_source, "Output");
        GstQuery* query = NewSourceFileNameQuery();
        // The query goes straight to the source's own pad, so it needs no linked peer and no
        // started element, and it must be answered even while no name is loaded.
        EXPECT_TRUE(gst_pad_query(pad, query));
        const std::optional<std::string> name = SourceFileNameOf(query);
        gst_query_unref(query);
        gst_object_unref(pad);
        return name.value_or("<none>");
    }

    GstElement* m_source = nullptr;
};

// The order of the cases counts: a refused name must leave the one before it. ".dsf" is just long
// enough at four bytes; "dsf" is too short, and in "take.dsff" the fourth byte from the end is
// 'd', not '.'. The last case shows that refusals do not block a later good name.
TEST_F(DsdFileSourceTest, LoadsOnlyNamesEndingInDotDsfAndKeepsTheLastGoodOne)
{
    EXPECT_EQ(AskedName(), "<none>");
    struct Case {
        const char* name;
        const char* loaded; // what the source holds afterwards
    } cases[] = {
        {"/music/Take 1.DSF", "/music/Take 1.DSF"},
        {"/music/take.dsf", "/music/take.dsf"},
        {".dsf", ".dsf"},
        {"/music/take.dsff", ".dsf"},
        {"dsf", ".dsf"},
        {"/music/take.wav", ".dsf"},
        {"/music/x.dSf", "/music/x.dSf"},
    };
    for (const Case& c : cases) {
        // Setting a property returns nothing, so a refusal shows only when the name is read back.
        g_object_set(m_source, "location", c.name, nullptr);
        EXPECT_EQ(Location(), c.loaded) << c.name;
        EXPECT_EQ(AskedName(), c.loaded) << c.name;
    }
}

TEST_F(DsdFileSourceTest, FileUrisFollowTheSameRuleAndARefusedOneIsABadUri)
{
    GError* error = nullptr;
    ASSERT_TRUE(gst_uri_handler_set_uri(GST_URI_HANDLER(m_source), "file:///music/a%20b.dsf", &error));
    EXPECT_EQ(Location(), "/music/a b.dsf");
    // The error is still null after the successful call above, as GLib demands of one that is
    // passed in.
    EXPECT_FALSE(gst_uri_handler_set_uri(GST_URI_HANDLER(m_source), "file:///music/a.wav", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GST_URI_ERROR, GST_URI_ERROR_BAD_URI));
    g_error_free(error);
    EXPECT_EQ(Location(), "/music/a b.dsf");
    gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(m_source));
    EXPECT_STREQ(uri, "file:///music/a%20b.dsf");
    g_free(uri);
}

TEST_F(DsdFileSourceTest, OffersOnlyTheDsdFileCapsOnItsOutputPad)
{
    GstPad* pad = gst_element_get_static_pad(m_source, "Output");
    ASSERT_NE(pad, nullptr);
    GstCaps* caps = gst_pad_query_caps(pad, nullptr);
    GstCaps* expected = gst_caps_from_string(kDsdFileCaps);
    EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << gst_caps_to_string(caps);
    gst_caps_unref(expected);
    gst_caps_unref(caps);
    gst_object_unref(pad);
}

TEST_F(DsdFileSourceTest, RendererRefusesOtherCapsAndPrerollsOnTheSourcesGapAlone)
{
    GstElement* renderer = gst_element_factory_make("dsfrenderer", nullptr);
    ASSERT_NE(renderer, nullptr);
    GstPad* input = gst_element_get_static_pad(renderer, "sink");
    // "audio/x-dsd" is the beginning of the source's own caps, so refusing it shows that the whole
    // name is compared.
    for (const char* refused : {"audio/x-raw, format=S16LE", "audio/x-dsd", "video/x-raw"}) {
        GstCaps* caps = gst_caps_from_string(refused);
        EXPECT_FALSE(gst_pad_query_accept_caps(input, caps)) << refused;
        gst_caps_unref(caps);
    }
    for (const char* accepted : {kDsdFileCaps, kDsfCaps}) {
        GstCaps* caps = gst_caps_from_string(accepted);
        EXPECT_TRUE(gst_pad_query_accept_caps(input, caps)) << accepted;
        gst_caps_unref(caps);
    }
    gst_object_unref(input);

    // Prerolled with no buffer: the renderer got the gap and nothing else.
    GstElement* pipeline = gst_pipeline_new(nullptr);
    gst_bin_add_many(GST_BIN(pipeline), GST_ELEMENT(gst_object_ref(m_source)), renderer, nullptr);
    ASSERT_TRUE(gst_element_link(m_source, renderer));
    // The test creates no such file; the name only has to pass the extension rule.
    g_object_set(m_source, "location", "/music/none.dsf", nullptr);
    // ASYNC is a proper answer while the sink prerolls, so only FAILURE is ruled out here and the
    // next line waits for the result.
    EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(gst_element_get_state(pipeline, nullptr, nullptr, 30 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    GstSample* last = nullptr;
    g_object_get(renderer, "last-sample", &last, nullptr);
    EXPECT_EQ(last, nullptr);
    GstMessage* eos = WaitMessage(pipeline, GST_MESSAGE_EOS, 0);
    EXPECT_EQ(eos, nullptr);
    if (eos != nullptr)
        gst_message_unref(eos);
    EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    gst_object_unref(pipeline);
}

} // namespace
