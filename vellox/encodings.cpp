// Answers a class's unknown-encoding event from Tcl's encoding tables.
//
// A description is a map of the 256 first bytes: a code point, -1 for a byte
// that begins no character, or -2 for the first byte of a two-byte sequence,
// which ConvertSequence looks up. The map and the sequences of each Tcl
// encoding are worked out once per interpreter by converting every byte and
// every two-byte sequence that starts with a lead byte, then kept; the
// characters Tcl's tables give for bytes the encoding does not define are
// dropped (see DropFillers), so such bytes are invalid characters.
//
// Limits: Tcl 8.6's table encodings have sequences of one or two bytes, so
// that is all a description uses; an encoding whose converter wants longer
// sequences (Tcl's own utf-8) is not described. EUC-JP's three-byte JIS X 0212
// sequences (0x8F) are not in Tcl's table, so they are invalid. Stateful
// encodings (iso2022-*), and any whose ASCII bytes do not stand for themselves,
// cannot be described at all: the class reports them as unknown, so a
// document is never read with the wrong characters.

#include "vellox/internal.h"

#include <string.h>

namespace {

// XML (IANA) encoding names and common aliases whose Tcl name differs or
// cannot be derived by the rules in TclNameFor. Lower case.
struct NameMapping {
    const char *xml;  // the name as a document may declare it
    const char *tcl;  // Tcl's name of the encoding
};

const NameMapping kNames[] = {
    {"us-ascii", "ascii"},
    {"ansi_x3.4-1968", "ascii"},
    {"iso646-us", "ascii"},
    {"latin1", "iso8859-1"},
    {"l1", "iso8859-1"},
    {"latin2", "iso8859-2"},
    {"l2", "iso8859-2"},
    {"latin3", "iso8859-3"},
    {"l3", "iso8859-3"},
    {"latin4", "iso8859-4"},
    {"l4", "iso8859-4"},
    {"cyrillic", "iso8859-5"},
    {"arabic", "iso8859-6"},
    {"greek", "iso8859-7"},
    {"hebrew", "iso8859-8"},
    {"latin5", "iso8859-9"},
    {"l5", "iso8859-9"},
    {"latin6", "iso8859-10"},
    {"l6", "iso8859-10"},
    {"latin7", "iso8859-13"},
    {"latin8", "iso8859-14"},
    {"latin9", "iso8859-15"},
    {"latin10", "iso8859-16"},
    {"tis-620", "tis-620"},
    {"shift_jis", "shiftjis"},
    {"shift-jis", "shiftjis"},
    {"sjis", "shiftjis"},
    {"x-sjis", "shiftjis"},
    {"ms_kanji", "shiftjis"},
    {"csshiftjis", "shiftjis"},
    {"windows-31j", "cp932"},
    {"cswindows31j", "cp932"},
    {"euc-jp", "euc-jp"},
    {"eucjp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"euc-kr", "euc-kr"},
    {"euckr", "euc-kr"},
    {"cseuckr", "euc-kr"},
    {"ks_c_5601-1987", "cp949"},
    {"windows-949", "cp949"},
    {"uhc", "cp949"},
    {"gb2312", "euc-cn"},
    {"csgb2312", "euc-cn"},
    {"euc-cn", "euc-cn"},
    {"euccn", "euc-cn"},
    {"x-euc-cn", "euc-cn"},
    {"gbk", "cp936"},
    {"windows-936", "cp936"},
    {"ms936", "cp936"},
    {"big5", "big5"},
    {"csbig5", "big5"},
    {"x-x-big5", "big5"},
    {"koi8-r", "koi8-r"},
    {"cskoi8r", "koi8-r"},
    {"koi8-u", "koi8-u"},
    {"macintosh", "macRoman"},
    {"mac", "macRoman"},
    {"csmacintosh", "macRoman"},
    {"x-mac-roman", "macRoman"},
    {"x-mac-cyrillic", "macCyrillic"},
    {"x-mac-greek", "macGreek"},
    {"x-mac-turkish", "macTurkish"},
    {"x-mac-ce", "macCentEuro"},
    {"x-mac-centraleurroman", "macCentEuro"},
    {"x-mac-icelandic", "macIceland"},
    {"x-mac-croatian", "macCroatian"},
    {"x-mac-romanian", "macRomania"},
    {"x-mac-ukrainian", "macUkraine"},
    {"x-mac-thai", "macThai"},
    {"x-mac-japanese", "macJapan"},
    {"jis_x0201", "jis0201"},
};

// Longest encoding name considered; real ones are far shorter.
constexpr size_t kMaxName = 64;

bool AllDigits(const char *s) {
    if (!*s) return false;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

bool StartsWith(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Tcl's name for a lower-case XML name, in out; false when the name is known
// to be undescribable.
bool TclNameFor(const char *lower, char out[kMaxName + 8]) {
    for (const NameMapping &m : kNames) {
        if (strcmp(lower, m.xml) == 0) {
            strcpy(out, m.tcl);
            return true;
        }
    }
    if (StartsWith(lower, "iso-2022") || StartsWith(lower, "csiso2022") ||
        StartsWith(lower, "iso2022"))
        return false;
    // iso-8859-N, iso_8859-N
    static const char *const isoPrefixes[] = {"iso-8859-", "iso_8859-", "iso8859-"};
    for (const char *prefix : isoPrefixes) {
        if (StartsWith(lower, prefix) && AllDigits(lower + strlen(prefix))) {
            strcpy(out, "iso8859-");
            strcat(out, lower + strlen(prefix));
            return true;
        }
    }
    // windows-NNNN, ibmNNN, ibm-NNN, csibmNNN, cpNNN, cp-NNN
    static const char *const cpPrefixes[] = {"windows-", "ibm-", "ibm", "csibm", "cp-", "cp"};
    for (const char *prefix : cpPrefixes) {
        if (StartsWith(lower, prefix) && AllDigits(lower + strlen(prefix))) {
            strcpy(out, "cp");
            strcat(out, lower + strlen(prefix));
            return true;
        }
    }
    out[0] = '\0';
    return true;
}

// Tcl's encodings that are not character encodings of text.
bool RefusedTclName(const char *name) {
    return strcmp(name, "identity") == 0 || strcmp(name, "binary") == 0 ||
           StartsWith(name, "iso2022");
}

// Looks a name up among Tcl's encodings ignoring case; the interpreter's
// result is left as it was.
Tcl_Encoding FindIgnoringCase(Tcl_Interp *interp, const char *lower) {
    Tcl_InterpState saved = Tcl_SaveInterpState(interp, TCL_OK);
    Tcl_GetEncodingNames(interp);
    Tcl_Obj *names = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(names);
    Tcl_RestoreInterpState(interp, saved);
    Tcl_Encoding found = nullptr;
    VelloxSize count;
    Tcl_Obj **items;
    if (Tcl_ListObjGetElements(nullptr, names, &count, &items) == TCL_OK) {
        for (int i = 0; i < count && !found; i++) {
            const char *candidate = Tcl_GetString(items[i]);
            if (strcasecmp(candidate, lower) == 0) found = Tcl_GetEncoding(nullptr, candidate);
        }
    }
    Tcl_DecrRefCount(names);
    return found;
}

// Tcl loads encodings from files named after them, so only names of XML's
// form (a letter, then letters, digits, ".", "_" and "-") are looked up: a
// name can never reach a file outside Tcl's encoding directories.
bool WellFormedName(const char *name, size_t length) {
    if (length == 0 || length >= kMaxName) return false;
    for (size_t i = 0; i < length; i++) {
        char c = name[i];
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        bool other = (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!letter && (i == 0 || !other)) return false;
    }
    return true;
}

Tcl_Encoding OpenEncoding(Tcl_Interp *interp, const char *xmlName) {
    size_t length = strlen(xmlName);
    if (!WellFormedName(xmlName, length)) return nullptr;
    char lower[kMaxName];
    for (size_t i = 0; i <= length; i++) {
        char c = xmlName[i];
        lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    char tclName[kMaxName + 8];
    if (!TclNameFor(lower, tclName)) return nullptr;
    Tcl_Encoding encoding = nullptr;
    if (tclName[0]) encoding = Tcl_GetEncoding(nullptr, tclName);
    if (!encoding) encoding = Tcl_GetEncoding(nullptr, xmlName);
    if (!encoding) encoding = FindIgnoringCase(interp, lower);
    return encoding;
}

// The code point of one character of Tcl's UTF-8 (which writes NUL as
// C0 80), or -1.
int DecodeUtf8(const unsigned char *s, int n) {
    if (n == 1 && s[0] < 0x80) return s[0];
    if (n == 2 && (s[0] & 0xE0) == 0xC0) return ((s[0] & 0x1F) << 6) | (s[1] & 0x3F);
    if (n == 3 && (s[0] & 0xF0) == 0xE0)
        return ((s[0] & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F);
    if (n == 4 && (s[0] & 0xF8) == 0xF0)
        return ((s[0] & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
    return -1;
}

enum ProbeResult { ProbeInvalid, ProbeChar, ProbeIncomplete };

// Converts exactly one character of length bytes. Without the END flag a
// converter answers MULTIBYTE for a sequence that needs more bytes.
ProbeResult Probe(Tcl_Encoding encoding, const char *bytes, int length, int *codePoint) {
    char out[16];
    int read = 0, wrote = 0, chars = 0;
    int result = Tcl_ExternalToUtf(nullptr, encoding, bytes, length,
                                   TCL_ENCODING_START | TCL_ENCODING_STOPONERROR, nullptr, out,
                                   sizeof out, &read, &wrote, &chars);
    if (result == TCL_CONVERT_MULTIBYTE && read == 0) return ProbeIncomplete;
    if (result != TCL_OK || read != length || chars != 1) return ProbeInvalid;
    *codePoint = DecodeUtf8(reinterpret_cast<const unsigned char *>(out), wrote);
    return *codePoint >= 0 ? ProbeChar : ProbeInvalid;
}

// How one Tcl encoding maps first bytes and two-byte sequences, worked out
// once and kept by the registry, which outlives every parser using it.
struct EncodingTable {
    int usable;                    // the map describes the encoding faithfully
    int multiByte;                 // some first bytes begin two-byte sequences
    int map[256];                  // the description's map
    unsigned char row[256];        // for a lead byte, 1 + its row in pairs; else 0
    unsigned short (*pairs)[256];  // per lead byte and second byte: the code point, 0 for none
};

// ASCII characters the engine lets an encoding map freely: $ @ \ ^ ` { } ~ DEL.
bool FreeAscii(int c) {
    return c == 0x24 || c == 0x40 || c == 0x5C || c == 0x5E || c == 0x60 || c == 0x7B ||
           c == 0x7D || c == 0x7E || c == 0x7F;
}

// ASCII characters with a meaning in XML: no other byte may stand for them.
bool SyntacticAscii(int c) {
    if (c < 0 || c >= 0x80 || FreeAscii(c)) return false;
    return c >= 0x20 || c == 0x09 || c == 0x0A || c == 0x0D;
}

bool IsC1(int c) { return c >= 0x80 && c <= 0x9F; }

// Whether the encoding itself writes U+FFFD as exactly these bytes.
bool WritesReplacementAs(Tcl_Encoding encoding, const unsigned char *bytes, int length) {
    char out[8];
    int read = 0, wrote = 0, chars = 0;
    int result = Tcl_UtfToExternal(nullptr, encoding, "\xEF\xBF\xBD", 3,
                                   TCL_ENCODING_START | TCL_ENCODING_END | TCL_ENCODING_STOPONERROR,
                                   nullptr, out, sizeof out, &read, &wrote, &chars);
    return result == TCL_OK && wrote == length && memcmp(out, bytes, length) == 0;
}

// Tcl's tables fill the holes of an encoding with characters it does not
// have: a byte that begins no character of a multi-byte encoding, or that a
// Windows or Mac code page leaves undefined, stands for the C1 control of
// its own value, and some tables give U+FFFD for a sequence they lack.
// Taken at face value, a document in the wrong encoding would read as
// well-formed with wrong text, so these are no characters here. C1 controls
// stay characters of an encoding that keeps the whole C1 range for them,
// as the ISO 8859 ones do, and U+FFFD of an encoding that writes it with the
// one sequence that reads as it.
void DropFillers(Tcl_Encoding encoding, EncodingTable *table, int leads) {
    bool c1Fillers = table->multiByte != 0;
    for (int b = 0x80; b <= 0x9F; b++) {
        if (table->map[b] >= 0 && !IsC1(table->map[b])) c1Fillers = true;
    }
    int replacements = 0;
    unsigned char where[2] = {0, 0};
    int whereLength = 0;
    for (int b = 0; b < 256; b++) {
        if (table->map[b] == 0xFFFD) {
            replacements++;
            where[0] = static_cast<unsigned char>(b);
            whereLength = 1;
        }
        if (c1Fillers && IsC1(table->map[b])) table->map[b] = -1;
    }
    for (int b = 0; b < 256; b++) {
        if (!table->row[b]) continue;
        for (int t = 0; t < 256; t++) {
            unsigned short &c = table->pairs[table->row[b] - 1][t];
            if (c == 0xFFFD) {
                replacements++;
                where[0] = static_cast<unsigned char>(b);
                where[1] = static_cast<unsigned char>(t);
                whereLength = 2;
            }
            if (c1Fillers && IsC1(c)) c = 0;
        }
    }
    bool keepReplacement = replacements == 1 && WritesReplacementAs(encoding, where, whereLength);
    for (int b = 0; b < 256 && !keepReplacement; b++) {
        if (table->map[b] == 0xFFFD) table->map[b] = -1;
    }
    for (int r = 0; r < leads && !keepReplacement; r++) {
        for (unsigned short &c : table->pairs[r]) {
            if (c == 0xFFFD) c = 0;
        }
    }
    // A lead byte left without a single sequence begins no character.
    for (int b = 0; b < 256; b++) {
        if (!table->row[b]) continue;
        bool any = false;
        for (unsigned short c : table->pairs[table->row[b] - 1]) any = any || c != 0;
        if (!any) {
            table->row[b] = 0;
            table->map[b] = -1;
        }
    }
}

void BuildTable(Tcl_Encoding encoding, EncodingTable *table) {
    table->usable = 1;
    table->multiByte = 0;
    table->pairs = nullptr;
    memset(table->row, 0, sizeof table->row);
    bool lead[256] = {};
    int leads = 0;
    for (int b = 0; b < 256; b++) {
        char byte = static_cast<char>(b);
        int c = -1;
        ProbeResult r = Probe(encoding, &byte, 1, &c);
        table->map[b] = r == ProbeChar ? c : -1;
        lead[b] = r == ProbeIncomplete;
        if (lead[b]) leads++;
    }
    if (leads) {
        table->pairs =
            static_cast<unsigned short(*)[256]>(VelloxAlloc(leads * sizeof *table->pairs));
        memset(table->pairs, 0, leads * sizeof *table->pairs);
    }
    int rows = 0;
    for (int b = 0; b < 256 && table->usable; b++) {
        if (!lead[b]) continue;
        unsigned short *row = table->pairs[rows];
        bool valid = false;
        for (int t = 0; t < 256; t++) {
            char pair[2] = {static_cast<char>(b), static_cast<char>(t)};
            int c;
            ProbeResult r = Probe(encoding, pair, 2, &c);
            if (r == ProbeChar) {
                valid = true;
                // Characters beyond the BMP do not fit a description.
                if (c > 0xFFFF) table->usable = 0;
                else row[t] = static_cast<unsigned short>(c);
            }
            // A sequence longer than two bytes cannot be described.
            if (r == ProbeIncomplete) table->usable = 0;
        }
        if (valid) {
            table->map[b] = -2;
            table->row[b] = static_cast<unsigned char>(++rows);
            table->multiByte = 1;
        }
    }
    for (int b = 0; b < 256 && table->usable; b++) {
        int c = table->map[b];
        // Control bytes must stand for themselves too: shift and escape
        // bytes are how stateful encodings give themselves away.
        if (b < 0x80 && !FreeAscii(b) && c != b) table->usable = 0;
        if (b >= 0x80 && SyntacticAscii(c)) table->usable = 0;
        if (c > 0xFFFF) table->usable = 0;
    }
    if (table->usable) DropFillers(encoding, table, rows);
}

void FreeTable(EncodingTable *table) {
    if (table->pairs) VelloxFree(table->pairs);
    VelloxFree(table);
}

// A two-byte sequence, looked up in the table worked out from Tcl's
// converter: the engine asks for every such character twice or more.
int ConvertSequence(void *data, const char *s) {
    const EncodingTable *table = static_cast<const EncodingTable *>(data);
    int row = table->row[static_cast<unsigned char>(s[0])];
    if (!row) return -1;
    int c = table->pairs[row - 1][static_cast<unsigned char>(s[1])];
    return c ? c : -1;
}

}  // namespace

void InitEncodingTables(VelloxInterp *state) {
    Tcl_InitHashTable(&state->encodingTables, TCL_STRING_KEYS);
}

void FreeEncodingTables(VelloxInterp *state) {
    Tcl_HashSearch search;
    for (Tcl_HashEntry *entry = Tcl_FirstHashEntry(&state->encodingTables, &search); entry;
         entry = Tcl_NextHashEntry(&search)) {
        FreeTable(static_cast<EncodingTable *>(Tcl_GetHashValue(entry)));
    }
    Tcl_DeleteHashTable(&state->encodingTables);
}

int DescribeEncoding(VelloxInterp *state, const char *name, VelloxEncodingDescription *info) {
    Tcl_Encoding encoding = OpenEncoding(state->interp, name);
    if (!encoding) return 0;
    // Keyed by Tcl's own name, so the cache holds at most one table per
    // encoding Tcl has, whatever names documents use.
    const char *tclName = Tcl_GetEncodingName(encoding);
    if (RefusedTclName(tclName)) {
        Tcl_FreeEncoding(encoding);
        return 0;
    }
    int isNew;
    Tcl_HashEntry *entry = Tcl_CreateHashEntry(&state->encodingTables, tclName, &isNew);
    EncodingTable *table;
    if (isNew) {
        table = static_cast<EncodingTable *>(VelloxAlloc(sizeof(EncodingTable)));
        BuildTable(encoding, table);
        Tcl_SetHashValue(entry, table);
    } else {
        table = static_cast<EncodingTable *>(Tcl_GetHashValue(entry));
    }
    if (!table->usable) {
        Tcl_FreeEncoding(encoding);
        return 0;
    }
    memcpy(info->map, table->map, sizeof info->map);
    Tcl_FreeEncoding(encoding);
    // The table stays with the registry, so there is nothing to release.
    info->data = table->multiByte ? table : nullptr;
    info->convert = table->multiByte ? ConvertSequence : nullptr;
    info->release = nullptr;
    return 1;
}
