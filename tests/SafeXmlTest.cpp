/*
 * The tests feed sample texts to the XML check and to the parser behind it and demand the same
 * verdict from both, so a text the check refuses must also yield a null document. Accepted and
 * refused forms sit in tables, and the limits on nesting and attributes are tried with texts built
 * from the limits themselves. The last test covers reading integers out of a value tree, where a
 * number that doesn't fit an int must give the caller's fallback.
 */
#include "core/SafeXml.h"

#include <gtest/gtest.h>

TEST (SafeXml, AcceptsTheFormsWrittenByProgramsAndPeople)
{
    const char* accepted[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Trillith a=\"1\" b='x &amp; y &#60; &#x3C;'>\n"
        "  <!-- a comment with <tags> & stray ampersands -->\n"
        "  <PARAM id=\"mix\" value=\"20.0\"/>\n"
        "  <NOTE><![CDATA[<not a tag> &]]>text &lt;b&gt;</NOTE>\n"
        "  <?editor hint?>\n"
        "</Trillith>",
        "<Trillith/>trailing text the parser never reads <",
        "<T name=\"caf\xc3\xa9\">na\xc3\xafve</T>",
    };
    for (const auto* text : accepted)
    {
        EXPECT_TRUE (trl::isSafeXmlText (juce::String::fromUTF8 (text))) << text;
        EXPECT_NE (trl::parseUntrustedXml (juce::String::fromUTF8 (text)), nullptr) << text;
    }
}

TEST (SafeXml, RefusesWhatTheParserCannotBeTrustedWith)
{
    juce::MemoryOutputStream many;
    many << "<Trillith";
    // The loop runs to the limit inclusive, so the tag carries exactly one attribute too many.
    // Each name is different (a0, a1, ...), which rules out a refusal for duplicates.
    for (int i = 0; i <= trl::maxUntrustedXmlAttributes; ++i)
        many << " a" << i << "=\"\"";
    many << "/>";
    const auto attributes = many.toString();

    const auto nested = [] (int depth)
    {
        return juce::String::repeatedString ("<a>", depth) + juce::String::repeatedString ("</a>", depth);
    };
    // The deepest permitted nesting has to pass. Together with the "too deep" row below, one level
    // more, this pins the limit from both sides.
    EXPECT_TRUE (trl::isSafeXmlText (nested (trl::maxUntrustedXmlDepth)));

    const struct { const char* label; juce::String text; } refused[] {
        { "document type", "<!DOCTYPE Trillith SYSTEM \"/etc/hostname\"><Trillith/>" },
        { "entity declaration", "<!ENTITY x \"y\"><Trillith/>" },
        { "lower-case declaration", "<!entity x \"y\"><Trillith/>" },
        { "entity reading on to a far ';'", "<a>&x</a><b>;</b>" },
        { "long entity name", "<a>&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;</a>" },
        { "numeric entity hiding a close tag", "<a b=\"&#1</a>;\">" },
        { "comment inside a tag", "<a <!-- /> -->></a>" },
        { "unquoted attribute", "<a b=1/>" },
        { "attribute without value", "<a b/>" },
        { "gap after '<'", "< a/>" },
        { "close before open", "</a><a/>" },
        { "unterminated comment", "<a><!-- </a>" },
        { "unterminated tag", "<a b=\"1\"" },
        { "unclosed element", "<a><b/>" },
        { "too deep", nested (trl::maxUntrustedXmlDepth + 1) },
        { "too many attributes", attributes },
        { "empty", "" },
    };
    for (const auto& c : refused)
    {
        EXPECT_FALSE (trl::isSafeXmlText (c.text)) << c.label;
        EXPECT_EQ (trl::parseUntrustedXml (c.text), nullptr) << c.label;
    }
}

TEST (SafeXml, IntegerPropertiesNeverOverflow)
{
    juce::ValueTree t ("T");
    // The fallback of -99 differs from the 0 that text without a number gives, so the two outcomes
    // can't be confused. 4294967303 is 2^32 + 7 and would come out as 7 if it were cut to 32 bits;
    // 1 << 40 would come out as 0.
    const struct { juce::var value; int expected; } cases[] {
        { "12", 12 }, { " -3", -3 }, { "2.9", 2 }, { "abc", 0 }, { "7x", 7 },
        { "2147483647", 2147483647 }, { "-2147483648", -2147483647 - 1 },
        { "2147483648", -99 }, { "4294967303", -99 }, { "99999999999999999999999", -99 },
        { 5, 5 }, { (juce::int64) 1 << 40, -99 }, { 3.7, 3 }, { std::numeric_limits<double>::quiet_NaN(), -99 },
        { true, 1 },
    };
    for (const auto& c : cases)
    {
        t.setProperty ("p", c.value, nullptr);
        EXPECT_EQ (trl::readIntProperty (t, "p", -99), c.expected) << c.value.toString();
    }
    // A property that isn't there gives the fallback as well.
    EXPECT_EQ (trl::readIntProperty (juce::ValueTree ("T"), "p", -99), -99);
}
