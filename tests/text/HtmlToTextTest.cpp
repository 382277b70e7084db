/*
 * Checks htmlToText, which reduces a message body to plain text, against a table of cases and
 * against reference(). reference() applies the same regular-expression and entity replacements one
 * after another. The table shows that <br> forms and </p> become line feeds, other tags are
 * removed, four entities are decoded in a fixed order, and the ends are trimmed. A randomized test
 * builds 20000 inputs from colliding fragments and asserts that both functions agree on each one.
 */
#include "text/HtmlToText.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

struct Case {
    const char *name;
    const char16_t *html;
    const char16_t *text;
};

class HtmlToTextCases : public ::testing::TestWithParam<Case> {};

TEST_P(HtmlToTextCases, ReducesBody)
{
    const Case c = GetParam();
    EXPECT_EQ(htmlToText(QString::fromUtf16(c.html)), QString::fromUtf16(c.text));
}

// The order is visible in the cases. In "<a <br>>x", the break becomes \n first, and then "<a \n>"
// goes as one tag, leaving x. For &amp;amp;lt;, only the first &amp; decodes, giving &amp;lt;,
// which contains no &lt;. Uppercase <BR> is removed as a tag but adds no line break.
const Case kCases[] = {
    {"Paragraphs", u"<p>one</p><p>two</p>", u"one\ntwo"},
    {"EmptyLine", u"<p>a</p><p><br/></p><p>b</p>", u"a\n\n\nb"},
    {"BreakForms", u"a<br>b<br/>c<br />d<br\t/>e", u"a\nb\nc\nd\ne"},
    {"InlineRuns", u"<p><strong><em>x</em></strong> <s>y</s> <code>z</code></p>", u"x y z"},
    {"CodeBlockKeepsLineFeeds", u"<pre><code>a\n  b</code></pre>", u"a\n  b"},
    {"ListItemsLoseMarkers", u"<ul><li><p>one</p></li><li><p>two</p></li></ul>", u"one\ntwo"},
    {"Quote", u"<blockquote><p>q</p></blockquote>", u"q"},
    {"Entities", u"&lt;b&gt; &amp; &quot;x&quot;", u"<b> & \"x\""},
    {"EscapedEntityDecodedTwice", u"&amp;lt;tag&amp;gt; &amp;quot;", u"<tag> \""},
    {"DoubleEscapedAmpOnce", u"&amp;amp;lt;", u"&amp;lt;"},
    {"OtherEntitiesKept", u"&nbsp;&#39;&apos;", u"&nbsp;&#39;&apos;"},
    {"CaseSensitive", u"a<BR>b</P>c&AMP;", u"abc&AMP;"},
    {"EmptyAngleKept", u"a<>b", u"a<>b"},
    {"UnclosedTagKept", u"a < b", u"a < b"},
    {"TagAcrossLineBreak", u"<a\nhref=x>link</a>", u"link"},
    {"BreakInsideTagFirst", u"<a <br>>x", u"x"},
    {"TrimsBlankEnds", u"  \n<p> hi </p>\n ", u"hi"},
    {"OnlyMarkup", u"<p><br/></p>", u""},
    {"DecodedTagTextNotRemoved", u"&lt;p&gt;x&lt;/p&gt;", u"<p>x</p>"},
    {"NonAscii", u"<p>Grüße 🙂</p>", u"Grüße 🙂"},
};

INSTANTIATE_TEST_SUITE_P(Bodies, HtmlToTextCases, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The replacements exactly as written, one after another: the fast version
// must agree with them on any input.
QString reference(QString s)
{
    // Breaks must become \n before the generic tag pattern runs, because that pattern would
    // otherwise delete them.
    s.replace(QRegularExpression(QStringLiteral("<br\\s*/?>")), QStringLiteral("\n"));
    s.replace(QRegularExpression(QStringLiteral("</p>")), QStringLiteral("\n"));
    s.replace(QRegularExpression(QStringLiteral("<[^>]+>")), QString());
    // &amp; is decoded before &lt;, &gt; and &quot;, so &amp;lt; ends as <. Tags were already
    // removed, so decoded <p> text survives.
    s.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    s.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    s.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    s.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    // trimmed() removes whitespace of every kind at both ends, including tabs and line feeds.
    return s.trimmed();
}

TEST(HtmlToText, AgreesWithSequentialReplacementsOnRandomInput)
{
    // Fragments chosen so that tags, breaks and entities collide often.
    const QStringList pieces = {"<",   ">", "br",  "/",     " ",  "\n", "p",    "</p>",
                                "<br", "&", "amp", ";",     "lt", "gt", "quot", "&amp;",
                                "&lt", "x", "<p>", "<br/>", "\t", "q"};
    // A fixed seed makes each run draw the same inputs. A failing input is printed by the
    // assertion.
    QRandomGenerator rng(20261213);
    for (int round = 0; round < 20000; ++round) {
        QString input;
        // bounded(1, 14) excludes 14, so each input has between 1 and 13 fragments.
        const int n = rng.bounded(1, 14);
        for (int i = 0; i < n; ++i)
            input += pieces.at(rng.bounded(pieces.size()));
        ASSERT_EQ(htmlToText(input), reference(input)) << input.toStdString();
    }
}

} // namespace
