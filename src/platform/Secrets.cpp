#include "Secrets.h"

#include <algorithm>

namespace vantor {
namespace {

constexpr QLatin1String Mask("***");

bool Blank(QChar c, bool wholeWord) {
  return !wholeWord && (c.isSpace() || c == QLatin1Char('"'));
}

// The end of the stretch starting at `from` that one URL may take: in free
// text the next blank or double quote (a message quoting a URL), else the
// end of the word.
qsizetype StretchEnd(const QString& text, qsizetype from, bool wholeWord) {
  qsizetype end = from;
  while (end < text.size() && !Blank(text[end], wholeWord)) {
    ++end;
  }
  return end;
}

// scheme://user:password@host…: everything between "user:" and the last
// "@" of the URL's stretch goes, as a password may hold "/", "?" or "@"
// itself when the URL was never encoded.
QString MaskUserInfo(const QString& text, bool wholeWord) {
  QString out;
  qsizetype done = 0;
  qsizetype scheme = text.indexOf(QLatin1String("://"));
  while (scheme >= 0) {
    const qsizetype userFrom = scheme + 3;
    qsizetype colon = userFrom;
    while (colon < text.size() && !Blank(text[colon], wholeWord) &&
           !QStringView(u":/@?#").contains(text[colon])) {
      ++colon;
    }
    qsizetype next = text.indexOf(QLatin1String("://"), userFrom);
    if (colon < text.size() && text[colon] == QLatin1Char(':')) {
      qsizetype end = StretchEnd(text, colon + 1, wholeWord);
      if (next >= 0 && next < end) {
        end = next;
      }
      const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
      if (at > colon) {
        out += text.mid(done, colon + 1 - done) + Mask;
        done = at;
        if (next >= 0 && next < at) {
          next = text.indexOf(QLatin1String("://"), at);
        }
      }
    }
    scheme = next;
  }
  return out + text.mid(done);
}

// password=value, in a URL's query or a keyword list (password='a b').
QString MaskPasswordValues(const QString& text, bool wholeWord) {
  constexpr QLatin1String key("password=");
  QString out;
  qsizetype done = 0;
  qsizetype found = text.indexOf(key, 0, Qt::CaseInsensitive);
  while (found >= 0) {
    // Any key ending in "password" counts: hiding too much is harmless.
    const qsizetype from = found + key.size();
    qsizetype end = from;
    if (from < text.size() && text[from] == QLatin1Char('\'')) {
      // A quoted keyword value ends at its unescaped closing quote.
      end = from + 1;
      while (end < text.size() && text[end] != QLatin1Char('\'')) {
        end += text[end] == QLatin1Char('\\') ? 2 : 1;
      }
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && !Blank(text[end], wholeWord) &&
             !QStringView(u"&#;").contains(text[end])) {
        ++end;
      }
    }
    out += text.mid(done, from - done) + Mask;
    done = end;
    found = text.indexOf(key, end, Qt::CaseInsensitive);
  }
  return out + text.mid(done);
}

QString Masked(const QString& text, bool wholeWord) {
  return MaskPasswordValues(MaskUserInfo(text, wholeWord), wholeWord);
}

}  // namespace

QString MaskSecrets(const QString& text) {
  return Masked(text, false);
}

QStringList MaskSecrets(const QStringList& words) {
  QStringList masked;
  masked.reserve(words.size());
  for (const QString& word : words) {
    masked << Masked(word, true);
  }
  return masked;
}

}  // namespace vantor
