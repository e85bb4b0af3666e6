/*
 * Defines one accessor per pattern for picking links, headings, dates, sizes and other pieces out
 * of the site's page text, through a single macro. An accessor compiles its pattern on its first
 * call and hands back the same object from then on, so the accessors share no state and need no
 * order of calls. The header fixes the order of the capture groups of the link patterns, so a
 * bracket pair added there should be non-capturing.
 */
#include "VarnuIOS/site/private/SitePatterns.h"

namespace varnu::sitepatterns {

using platform::Regex;

namespace {
// Tag and attribute names may come in either case. The two patterns that pass none hold no Latin
// letters that folding could affect.
constexpr Regex::Options caseless = Regex::Options::caseInsensitive;
}

// The function-local static is initialised once even when threads race to the first call. A raw
// string reaches the macro as one token, so commas in a pattern do not split the arguments.
#define VARNU_SITE_PATTERN(name, options, text)    \
    const Regex& name() {                          \
        static const Regex pattern(text, options); \
        return pattern;                            \
    }

VARNU_SITE_PATTERN(imageTag, caseless, R"re(<img\b[^>]*>)re")
VARNU_SITE_PATTERN(digitRun, caseless, R"re(\d[\d,]*)re")
VARNU_SITE_PATTERN(date, caseless, R"re(\b20\d{2}[-/]\d{1,2}[-/]\d{1,2}(?:\s+\d{1,2}:\d{2}(?::\d{2})?)?\b)re")
VARNU_SITE_PATTERN(size, caseless, R"re(\b\d+(?:\.\d+)?\s*(?:Ki?B|Mi?B|Gi?B|Ti?B|Pi?B|KB|MB|GB|TB)\b)re")

VARNU_SITE_PATTERN(categoryLink, caseless,
                   R"re(<a\b[^>]*href\s*=\s*[\"']([^\"']*(?:\?|&)cat=(\d+)[^\"']*)[\"'][^>]*>([\s\S]*?)</a>)re")
VARNU_SITE_PATTERN(
    detailsLink, caseless,
    R"re(<a\b[^>]*href\s*=\s*[\"']([^\"']*details\.php\?[^\"']*\bid=(\d+)[^\"']*)[\"'][^>]*>([\s\S]*?)</a>)re")
VARNU_SITE_PATTERN(anyLink, caseless, R"re(<a\b[^>]*href\s*=\s*[\"'][^\"']*[\"'][^>]*>([\s\S]*?)</a>)re")
VARNU_SITE_PATTERN(span, caseless, R"re(<span\b([^>]*)>([\s\S]*?)</span>)re")
VARNU_SITE_PATTERN(promotionTimeSuffix, Regex::Options::none, R"re(\s*\[\s*优惠剩余时间[\s\S]*$)re")

VARNU_SITE_PATTERN(heading1, caseless, R"re(<h1[^>]*>([\s\S]*?)</h1>)re")
VARNU_SITE_PATTERN(heading2, caseless, R"re(<h2[^>]*>([\s\S]*?)</h2>)re")
VARNU_SITE_PATTERN(titleMark, caseless, R"re(\s*\[(?:免费|free|优惠[^\]]*|2x[^\]]*|50%[^\]]*|30%[^\]]*)\])re")
VARNU_SITE_PATTERN(summary, caseless, R"re(<dd\b[^>]*\bid\s*=\s*[\"']dbsummary[\"'][^>]*>([\s\S]*?)</dd>)re")
VARNU_SITE_PATTERN(descriptionDiv, caseless, R"re(<div\b[^>]*\bid\s*=\s*[\"']kdescr[\"'][^>]*>)re")
VARNU_SITE_PATTERN(descriptionID, caseless, R"re(\bid\s*=\s*[\"']kdescr[\"'])re")
VARNU_SITE_PATTERN(synopsis, caseless,
                   R"re((?:\*\s*)?(?:剧情介绍|剧情简介|剧\s*情)\s*[:：]?\s*(.+?)(?=\s*(?:【影片参数】|影片参数|$)))re")
VARNU_SITE_PATTERN(fileNameCharacter, Regex::Options::none, R"re([\\/:*?\"<>|])re")

#undef VARNU_SITE_PATTERN

}  // namespace varnu::sitepatterns
