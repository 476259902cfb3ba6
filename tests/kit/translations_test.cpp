/*
 * Checks the translation rows for completeness and for agreement between each key and its English
 * and Spanish texts, then checks the lookup table made from them. The two helpers reduce a text to
 * what must match across languages, its conversions and its leading blanks. The first test reads
 * the raw rows; the others look keys up in the table, where a changed blank or sign in a key means
 * the text is not found.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include "BrindleKit/Localizer.hpp"

namespace {

using brindlekit::Localizer;
using brindlekit::TranslationRow;

// The conversions of a text, in order, as the formatter reads them (a "%%" is no conversion).
QStringList placeholders(const QString& text) {
    // Flags, width, precision and length come before one captured conversion character. "%6.2f" is
    // taken whole, so a translation that changes the width or precision differs from its key too.
    static const QRegularExpression directive(QStringLiteral("%[-0+]*[0-9]*(?:\\.[0-9]+)?[hlqLzjt]*(.)"));
    QStringList found;
    for (const QRegularExpressionMatch& m : directive.globalMatch(text)) {
        // "%%" has to be matched and then dropped. Matching uses up both signs, so the second one
        // cannot start a conversion with the text after it.
        if (m.captured(1) != QLatin1String("%")) found << m.captured(0);
    }
    return found;
}

QString leadingBlanks(const QString& text) {
    qsizetype n = 0;
    while (n < text.size() && text[n] == QLatin1Char(' ')) ++n;
    return text.left(n);
}

TEST(Translations, EveryRowIsCompleteAndKeepsItsPlaceholders) {
    const std::span<const TranslationRow> rows = Localizer::translationRows();
    // The exact count catches a row lost or added by accident; change it together with the rows.
    EXPECT_EQ(rows.size(), 209u);
    QSet<QString> keys;
    for (const TranslationRow& row : rows) {
        const QString key = QString::fromUtf8(row.key);
        EXPECT_FALSE(keys.contains(key)) << "repeated key: " << row.key;
        keys.insert(key);
        // A null text ends the whole test here, before it is converted and compared below.
        ASSERT_NE(row.en, nullptr) << row.key;
        ASSERT_NE(row.es, nullptr) << row.key;
        const QString en = QString::fromUtf8(row.en);
        const QString es = QString::fromUtf8(row.es);
        EXPECT_FALSE(en.trimmed().isEmpty()) << "English missing: " << row.key;
        EXPECT_FALSE(es.trimmed().isEmpty()) << "Spanish missing: " << row.key;
        // One argument list fills all three languages.
        EXPECT_EQ(placeholders(en), placeholders(key)) << row.key << " / " << row.en;
        EXPECT_EQ(placeholders(es), placeholders(key)) << row.key << " / " << row.es;
        // A suffix that begins with a blank, and columns separated by two blanks, keep them.
        EXPECT_EQ(leadingBlanks(en), leadingBlanks(key)) << row.en;
        EXPECT_EQ(leadingBlanks(es), leadingBlanks(key)) << row.es;
        // Overlapping pairs are counted, so three blanks in a row count as two. A column gap that
        // grew or shrank shows up as well as one that vanished.
        EXPECT_EQ(en.count(QStringLiteral("  ")), key.count(QStringLiteral("  "))) << row.en;
        EXPECT_EQ(es.count(QStringLiteral("  ")), key.count(QStringLiteral("  "))) << row.es;
        EXPECT_FALSE(en.endsWith(QLatin1Char(' ')) || es.endsWith(QLatin1Char(' '))) << row.key;
    }
}

TEST(Translations, LookupTableHoldsEveryRow) {
    const auto& table = Localizer::translations();
    // Equal sizes, with every row found below, mean that the table holds no extra keys and that no
    // two rows fell together under one key.
    EXPECT_EQ(static_cast<std::size_t>(table.size()), Localizer::translationRows().size());
    for (const TranslationRow& row : Localizer::translationRows()) {
        const auto found = table.constFind(QString::fromUtf8(row.key));
        ASSERT_NE(found, table.constEnd()) << row.key;
        EXPECT_EQ(found->en, QString::fromUtf8(row.en));
        EXPECT_EQ(found->es, QString::fromUtf8(row.es));
    }
}

TEST(Translations, KeysWhoseExactSpellingMatters) {
    const auto& table = Localizer::translations();
    // These keys hold details that are easily lost in editing: a leading blank, double blanks
    // between columns, a middle dot, accents, quotes and a minus sign that is not the ASCII
    // hyphen.
    for (const char* key :
         {" (fraca)", "·  %d shows", "%@  %4d trechos  conf %6.2f  %10.3f s",
          "Esses não deu para sincronizar pelo áudio. O resto foi sincronizado normalmente. A "
          "lista também fica em \"avisos\", na barra de baixo.",
          "Afastar (⌘−)", "diagnóstico"}) {
        EXPECT_TRUE(table.contains(QString::fromUtf8(key))) << key;
    }
}

}  // namespace
