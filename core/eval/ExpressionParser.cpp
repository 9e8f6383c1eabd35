// Tokenizer, parser and compiler of formulas.
//
// The text is cut into tokens (numbers, words, names, operators, brackets),
// parsed by precedence climbing with one binding level per operator, and
// compiled into a flat postfix program. Constant parts are folded, and an
// operator whose other operand is a constant carries it in the instruction.
#include "ExpressionInternal.h"

#include "platform/Formats.h"

#include <QHash>

namespace evalcomp {
namespace detail {

namespace {

// Every parseOperand call raises m_depth, including the one for each sign, bracket and function
// argument, so a run of signs such as "- - - x" counts here as well; past this depth the parse
// stops with a syntax error instead of recursing further.
constexpr int kMaxNesting = 200;  // brackets and prefix functions inside each other
// Bounds the ends array in classifyName: at most this many "-"-joined runs after the first are
// collected, so a longer chain is only tried up to its first eight joins.
constexpr int kMaxJoinedParts = 8; // "A-B-C..." tried as one name

// End is also the last token tokenize appends, so the parser can read m_toks[m_at] at any point
// without checking the size.
enum class Tok : quint8 { End, LParen, RParen, BinOp, Number, Func, Rnd, Word, Name };

// Year through Msec must stay consecutive and last: emitWord passes word minus Year as the date
// part, so year gives 0 and msec gives 6.
enum class Word : quint8 { X, Y, Z, Pi, E, Year, Month, Day, Hour, Min, Sec, Msec };

struct Token {
    Tok kind = Tok::End;
    // BinOp holds a Bin index and Func holds an Fn index. A function glued to its argument holds
    // kFunctionCount for rnd. Word holds a Word.
    quint8 code = 0; // Bin, Fn or Word
    // Offset into the parsed text. It is used for error positions and, for names, together with
    // len to cut the variable name out of the text.
    qint32 pos = 0;
    qint32 len = 0;
    // Set only for Number tokens. It holds the value already converted and checked to be finite.
    double value = 0;
};

// Built from the same operator list that applyBinary switches over. classifyRun and binaryName
// both read entry b as the name of Bin(b).
const char* const kBinaryNames[] = {
#define X(n, s) s,
    EVALCOMP_BINARY_OPS(X)
#undef X
};
// "rnd" sits after the real functions at index kFunctionCount. classifyRun's exact match stops
// before it, while the glued-name loops in classifyName and meaningfulArgument run up to and
// including it.
const char* const kFunctionNames[] = {
#define X(n, s) s,
    EVALCOMP_FUNCTIONS(X)
#undef X
    "rnd",
};

struct WordName {
    const char* name;
    Word word;
};
// Matched case-sensitively, and only after numbers have been tried, so "e" alone is the constant
// while the "e" inside "1e5" stays part of the number.
const WordName kWords[] = {
    {"x", Word::X},         {"y", Word::Y},       {"z", Word::Z},       {"pi", Word::Pi},
    {"e", Word::E},         {"year", Word::Year}, {"month", Word::Month}, {"day", Word::Day},
    {"hour", Word::Hour},   {"min", Word::Min},   {"sec", Word::Sec},   {"msec", Word::Msec},
};

// pi and e as the system has always written them: 15 significant digits.
constexpr double kPi15 = 3.14159265358979;
constexpr double kE15 = 2.71828182845905;

// Case-sensitive exact match of UTF-16 units against the ASCII bytes. Both strings must end
// together, so "sin" against "sinh" is false.
bool equalsAscii(QStringView s, const char* a)
{
    qsizetype i = 0;
    for (; a[i]; ++i)
        if (i >= s.size() || s[i].unicode() != static_cast<unsigned char>(a[i]))
            return false;
    // Ending here means every byte of a matched; s must also have no further characters.
    return i == s.size();
}

// True when a is a prefix of s, and then *len is the length of a. For s "sinx" and a "sin", *len
// is 3. On false, *len is left as it was.
bool startsWithAscii(QStringView s, const char* a, qsizetype* len)
{
    qsizetype i = 0;
    for (; a[i]; ++i)
        if (i >= s.size() || s[i].unicode() != static_cast<unsigned char>(a[i]))
            return false;
    *len = i;
    return true;
}

bool isOperatorChar(char16_t c)
{
    switch (c) {
    case '+': case '-': case '*': case '/': case '^': case '<': case '>': case '=': case '(': case ')':
        return true;
    default:
        return false;
    }
}

// Anything that is neither space nor an operator or bracket belongs to a word run, including
// digits, ".", "_" and letters of any script.
bool isWordChar(QChar c) { return !c.isSpace() && !isOperatorChar(c.unicode()); }
bool isDigit(char16_t c) { return c >= '0' && c <= '9'; }

// Length of the number at the start of s (digits, ".", fraction, exponent),
// 0 when s does not start with one. expOpen: s ends right after "E"/"e" that
// follows a mantissa, so a sign may continue the number.
qsizetype numberPrefix(QStringView s, bool* expOpen = nullptr)
{
    qsizetype i = 0;
    const qsizetype n = s.size();
    int digits = 0;
    while (i < n && isDigit(s[i].unicode())) {
        ++i;
        ++digits;
    }
    if (i < n && s[i] == QLatin1Char('.')) {
        ++i;
        while (i < n && isDigit(s[i].unicode())) {
            ++i;
            ++digits;
        }
    }
    // No digit on either side of the point: "." alone or "e5" is not a number.
    if (digits == 0)
        return 0;
    if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        qsizetype j = i + 1;
        // "2.5E" at the end of s returns 3 with expOpen set, so scanRun can try to carry the
        // number across a following sign.
        if (j == n) {
            if (expOpen)
                *expOpen = true;
            return i;
        }
        if (s[j] == QLatin1Char('+') || s[j] == QLatin1Char('-'))
            ++j;
        qsizetype k = j;
        while (k < n && isDigit(s[k].unicode()))
            ++k;
        // An exponent needs at least one digit. In "1ex" the "e" is not taken, and the result is
        // 1.
        if (k > j)
            return k;
    }
    return i;
}

// Parses one formula into m_prog. It is built for a single run() call: tokens, position and depth
// are never reset.
class Parser {
public:
    Parser(const QString& text, IVariableLookup* lookup, Program& prog)
        : m_text(text), m_lookup(lookup), m_prog(prog)
    {
    }

    void run()
    {
        if (!tokenize())
            return;
        // Only the End token exists, so the text was empty or all spaces.
        if (m_toks.size() == 1) {
            fail(0, QStringLiteral("Пустое выражение"));
            return;
        }
        if (!parseExpr(0))
            return;
        // parseExpr(0) stops at the first token it cannot continue with. Anything but End here is
        // a stray ")" or two operands in a row, such as "2 3".
        const Token& t = m_toks[m_at];
        if (t.kind != Tok::End) {
            fail(t.pos, t.kind == Tok::RParen ? QStringLiteral("Лишняя закрывающая скобка")
                                              : QStringLiteral("Ожидается знак операции"));
            return;
        }
        // The program always ends with End. isArithmeticOnX relies on this and leaves the last
        // instruction out of its loop.
        m_prog.code.push_back(Instr{Op::End, 0, 0, 0, 0});
        // Runs after all folding and fusing is done, since those change how many values each
        // instruction pushes.
        computeStack();
        m_prog.arithmeticOnX = isArithmeticOnX();
        if (m_prog.arithmeticOnX) {
            markArithmeticSteps();
            // Chosen only for a chain whose aux step codes were just set by markArithmeticSteps.
            m_prog.shortChain = selectShortChain(m_prog.code, m_prog.shortConst);
        }
        m_prog.fitsInline = m_prog.maxStack <= kEvalInlineStack && m_prog.vars.size() <= size_t(kEvalInlineVars);
        m_prog.boundLookup = m_lookup;
        m_prog.generation = m_lookup ? m_lookup->Generation() : 0;
        // Handles are resolved only when the lookup reports a nonzero generation. handles then has
        // one entry per vars entry, in slot order.
        if (m_prog.generation != 0)
            for (VarRef& v : m_prog.vars) {
                v.handle = m_lookup->ResolveHandle(v.name);
                m_prog.handles.push_back(v.handle);
            }
    }

private:
    // The first error wins: later calls keep its position and message but still clear code and
    // vars. Returning false lets callers write return fail(...).
    bool fail(qint32 pos, const QString& msg)
    {
        if (m_prog.error == EvalError::None) {
            m_prog.error = EvalError::Syntax;
            m_prog.errorPos = pos;
            m_prog.errorMsg = msg;
        }
        m_prog.code.clear();
        m_prog.vars.clear();
        return false;
    }

    // ------------------------------------------------------------ tokenizer
    bool tokenize()
    {
        const qsizetype n = m_text.size();
        qsizetype i = 0;
        while (true) {
            while (i < n && m_text[i].isSpace())
                ++i;
            if (i >= n)
                break;
            const char16_t c = m_text[i].unicode();
            Token t;
            t.pos = qint32(i);
            t.len = 1;
            // "<>", "<=" and ">=" are read as one two-character token before "<" or ">" alone is
            // taken.
            switch (c) {
            case '(': t.kind = Tok::LParen; break;
            case ')': t.kind = Tok::RParen; break;
            case '+': setBin(t, Bin::Add); break;
            case '-': setBin(t, Bin::Sub); break;
            case '*': setBin(t, Bin::Mul); break;
            case '/': setBin(t, Bin::Div); break;
            case '^': setBin(t, Bin::Pow); break;
            case '=': setBin(t, Bin::Eq); break;
            case '<':
                if (i + 1 < n && m_text[i + 1] == QLatin1Char('>')) {
                    setBin(t, Bin::Ne);
                    t.len = 2;
                } else if (i + 1 < n && m_text[i + 1] == QLatin1Char('=')) {
                    setBin(t, Bin::Le);
                    t.len = 2;
                } else
                    setBin(t, Bin::Lt);
                break;
            case '>':
                if (i + 1 < n && m_text[i + 1] == QLatin1Char('=')) {
                    setBin(t, Bin::Ge);
                    t.len = 2;
                } else
                    setBin(t, Bin::Gt);
                break;
            // classifyRun may consume more than the run, when a "-"-joined name is known, so it
            // sets the next position itself.
            default: {
                qsizetype j = scanRun(i);
                if (!classifyRun(i, j, true, &j))
                    return false;
                i = j;
                continue;
            }
            }
            m_toks.push_back(t);
            i += t.len;
        }
        Token end;
        // The End token points just past the last character, so "ends too early" errors point at
        // the end of the text.
        end.pos = qint32(n);
        end.len = 0;
        m_toks.push_back(end);
        return true;
    }

    static void setBin(Token& t, Bin b)
    {
        t.kind = Tok::BinOp;
        t.code = quint8(b);
    }

    // End of the run of word characters starting at i. A run that starts
    // like a number may go on across the sign of its exponent ("1E-5").
    qsizetype scanRun(qsizetype i) const
    {
        const qsizetype n = m_text.size();
        qsizetype j = i;
        while (j < n && isWordChar(m_text[j]))
            ++j;
        const char16_t c0 = m_text[i].unicode();
        // "1E-5": the run stops at "-", giving "1E". numberPrefix returns 1 with expOpen set,
        // which is the run's size minus one, so the scan goes on past the sign over "5". It only
        // does so when a digit follows the sign.
        if ((isDigit(c0) || c0 == '.') && j + 1 < n
            && (m_text[j] == QLatin1Char('+') || m_text[j] == QLatin1Char('-'))
            && isDigit(m_text[j + 1].unicode())) {
            bool expOpen = false;
            const QStringView run(m_text.constData() + i, j - i);
            if (numberPrefix(run, &expOpen) == run.size() - 1 && expOpen) {
                j += 1;
                while (j < n && isWordChar(m_text[j]))
                    ++j;
            }
        }
        return j;
    }

    QStringView view(qsizetype from, qsizetype to) const { return QStringView(m_text.constData() + from, to - from); }

    bool known(qsizetype from, qsizetype to)
    {
        // Without a lookup no name counts as known. That turns off "-" joins and glued-function
        // reading in classifyName.
        if (!m_lookup)
            return false;
        return m_lookup->HasVariable(view(from, to).toString());
    }

    // Turns the run [from, to) into tokens. full: the run stands on its own
    // in the text (operator words and "-" joins apply); false for the rest of
    // a glued function name. *next receives where the text goes on.
    bool classifyRun(qsizetype from, qsizetype to, bool full, qsizetype* next)
    {
        *next = to;
        const QStringView run = view(from, to);
        Token t;
        t.pos = qint32(from);
        t.len = qint32(to - from);

        const char16_t c0 = run[0].unicode();
        // Numbers are tried first, so a run like "1e5" is never compared with words or names.
        if (isDigit(c0) || c0 == '.') {
            if (numberPrefix(run) == run.size()) {
                double v = 0;
                // The conversion is done by kvx::TryStrToFloat. If the text does not convert, or
                // the value is not finite, the formula is rejected at this token.
                if (!kvx::TryStrToFloat(run.toString(), v) || !std::isfinite(v))
                    return fail(t.pos, QStringLiteral("Число вне допустимого диапазона: ") + run.toString());
                t.kind = Tok::Number;
                t.value = v;
                m_toks.push_back(t);
                return true;
            }
            // "2x", "1st_pump": a name that starts with a digit.
            return classifyName(from, to, full, next);
        }
        // Only names in the operator list that start with a lowercase letter are operator words.
        // They apply only to a run standing alone, so the rest of a glued name is never read as an
        // operator.
        if (full) {
            for (int b = 0; b < kBinaryCount; ++b) {
                const char* s = kBinaryNames[b];
                if (s[0] >= 'a' && s[0] <= 'z' && equalsAscii(run, s)) {
                    setBin(t, Bin(b));
                    m_toks.push_back(t);
                    return true;
                }
            }
        }
        for (int f = 0; f < kFunctionCount; ++f) {
            if (equalsAscii(run, kFunctionNames[f])) {
                t.kind = Tok::Func;
                t.code = quint8(f);
                m_toks.push_back(t);
                return true;
            }
        }
        // "rnd" is matched here rather than in the loop above, which stops before index
        // kFunctionCount, so it gets its own token kind.
        if (equalsAscii(run, "rnd")) {
            t.kind = Tok::Rnd;
            m_toks.push_back(t);
            return true;
        }
        for (const WordName& w : kWords) {
            if (equalsAscii(run, w.name)) {
                t.kind = Tok::Word;
                t.code = quint8(w.word);
                m_toks.push_back(t);
                return true;
            }
        }
        // Anything not matched above becomes a name, a glued function, or an unknown name.
        return classifyName(from, to, full, next);
    }

    bool classifyName(qsizetype from, qsizetype to, bool full, qsizetype* next)
    {
        Token t;
        t.pos = qint32(from);
        t.kind = Tok::Name;
        *next = to;

        // "Pump-2", "T-1-A": the longest known name made of runs joined by "-".
        if (full && m_lookup) {
            qsizetype ends[kMaxJoinedParts];
            int count = 0;
            qsizetype k = to;
            const qsizetype n = m_text.size();
            // Collects the ends of runs joined by "-" right after this run. For "T-1-A" with the
            // run "T", ends becomes {3, 5}, and ends[c] closes a name of c + 2 parts.
            while (count < kMaxJoinedParts && k + 1 < n && m_text[k] == QLatin1Char('-')
                   && isWordChar(m_text[k + 1])) {
                qsizetype e = k + 1;
                while (e < n && isWordChar(m_text[e]))
                    ++e;
                ends[count++] = e;
                k = e;
            }
            // The longest joined name is tried first. When none is known the run stands alone, and
            // the "-" is later read as minus.
            for (int c = count - 1; c >= 0; --c) {
                if (known(from, ends[c])) {
                    t.len = qint32(ends[c] - from);
                    m_toks.push_back(t);
                    *next = ends[c];
                    return true;
                }
            }
        }

        // A known name, or no way to tell: a variable.
        if (!m_lookup || known(from, to)) {
            t.len = qint32(to - from);
            m_toks.push_back(t);
            return true;
        }

        // Not a known name: read a function glued to its argument the way
        // formulas have always been read ("sinx" is sin(x), "rnd10" rnd 10),
        // when the argument means something; otherwise it stays one unknown
        // name, which is what the message should show ("cosPhi").
        const QStringView run = view(from, to);
        // The first function in list order whose name is a proper prefix and whose rest is a
        // meaningful argument wins. The order of kFunctionNames therefore decides between
        // overlapping names.
        for (int f = 0; f <= kFunctionCount; ++f) { // kFunctionCount: "rnd"
            qsizetype len = 0;
            if (startsWithAscii(run, kFunctionNames[f], &len) && len < run.size()
                && meaningfulArgument(from + len, to, 0)) {
                Token g;
                g.pos = qint32(from);
                g.len = qint32(len);
                g.kind = f == kFunctionCount ? Tok::Rnd : Tok::Func;
                g.code = quint8(f);
                m_toks.push_back(g);
                qsizetype dummy;
                // The rest is classified with full false: no operator words and no "-" joins. It
                // may itself be another glued function. *next is already to, so the reported end
                // is ignored.
                return classifyRun(from + len, to, false, &dummy);
            }
        }
        t.len = qint32(to - from);
        m_toks.push_back(t);
        return true;
    }

    // Whether [from, to) reads as an operand: a number, a word, a known name,
    // or a function glued to such an operand.
    bool meaningfulArgument(qsizetype from, qsizetype to, int depth)
    {
        const QStringView run = view(from, to);
        if (depth > 8 || run.isEmpty())
            return false;
        const char16_t c0 = run[0].unicode();
        if (isDigit(c0) || c0 == '.')
            return numberPrefix(run) == run.size();
        for (const WordName& w : kWords)
            if (equalsAscii(run, w.name))
                return true;
        if (known(from, to))
            return true;
        for (int f = 0; f <= kFunctionCount; ++f) {
            qsizetype len = 0;
            if (startsWithAscii(run, kFunctionNames[f], &len) && len < run.size())
                return meaningfulArgument(from + len, to, depth + 1);
        }
        return false;
    }

    // --------------------------------------------------------------- parser
    static int level(quint8 bin) { return int(bin) + 1; }

    bool parseExpr(int minLevel)
    {
        // Where the left operand's code begins, so that emitBinary can fold or rewrite both
        // operands in place.
        const qsizetype start = qsizetype(m_prog.code.size());
        // A leading sign's operand reaches at least over every operator tighter than "-", and over
        // everything the caller's level allows.
        if (!parseOperand(std::max(minLevel, level(quint8(Bin::Sub)) + 1)))
            return false;
        while (m_toks[m_at].kind == Tok::BinOp && level(m_toks[m_at].code) >= minLevel) {
            const Bin b = Bin(m_toks[m_at].code);
            const qint32 pos = m_toks[m_at].pos;
            ++m_at;
            const qsizetype rhsStart = qsizetype(m_prog.code.size());
            // The right side takes only operators that bind tighter than b. Equal ones are left to
            // this loop, which gives left grouping.
            if (!parseExpr(level(quint8(b)) + 1))
                return false;
            emitBinary(b, start, rhsStart, pos);
        }
        return true;
    }

    // Rnd uses this to decide whether it has an argument. A sign is not an operand start here, so
    // "rnd -1" is rnd minus 1, while "round -2.5" passes -2.5 to round.
    static bool startsOperand(Tok k)
    {
        return k == Tok::Number || k == Tok::Word || k == Tok::Name || k == Tok::LParen || k == Tok::Func
               || k == Tok::Rnd;
    }

    // signLevel: how far a sign that begins this operand reaches (the
    // binding level its operand is parsed at); -1 for the argument of a
    // prefix function, where a sign takes the one operand that follows.
    bool parseOperand(int signLevel)
    {
        // Decrements m_depth on every return path, including each failure.
        struct DepthGuard {
            int& d;
            explicit DepthGuard(int& d) : d(d) { ++d; }
            ~DepthGuard() { --d; }
        } guard(m_depth);
        const Token& t = m_toks[m_at];
        if (m_depth > kMaxNesting)
            return fail(t.pos, QStringLiteral("Слишком глубокая вложенность"));
        switch (t.kind) {
        case Tok::Number:
            pushConst(t.value);
            ++m_at;
            return true;
        case Tok::Word:
            emitWord(Word(t.code), t.pos);
            ++m_at;
            return true;
        case Tok::Name:
            if (!emitVar(t.pos, t.len))
                return false;
            ++m_at;
            return true;
        case Tok::LParen: {
            const qint32 open = t.pos;
            ++m_at;
            // Inside brackets the level starts again from 0.
            if (!parseExpr(0))
                return false;
            if (m_toks[m_at].kind != Tok::RParen) {
                if (m_toks[m_at].kind == Tok::End)
                    return fail(open, QStringLiteral("Не закрыта скобка"));
                return fail(m_toks[m_at].pos, QStringLiteral("Ожидается знак операции или закрывающая скобка"));
            }
            ++m_at;
            return true;
        }
        case Tok::Func: {
            const Fn f = Fn(t.code);
            const qint32 pos = t.pos;
            ++m_at;
            const qsizetype start = qsizetype(m_prog.code.size());
            // A function takes exactly one operand, so "sin x^2" is (sin x)^2 and "sin x + 1" is
            // sin(x) + 1; the operators are handled by the caller's parseExpr loop.
            if (!parseOperand(-1))
                return false;
            emitFunction(f, start, pos);
            return true;
        }
        case Tok::Rnd: {
            const qint32 pos = t.pos;
            ++m_at;
            if (!startsOperand(m_toks[m_at].kind)) {
                m_prog.code.push_back(Instr{Op::PushRnd, 0, 0, pos, 0});
                return true;
            }
            if (!parseOperand(-1))
                return false;
            // RndInt never goes through emitFunction, so it is never folded; applyFunction has no
            // case for it.
            m_prog.code.push_back(Instr{functionOp(Fn::RndInt), 0, 0, pos, 0});
            return true;
        }
        case Tok::BinOp:
            // A sign: "-" or "+" where an operand begins (at the start, after
            // "(", after an operator or a function name) binds to that
            // operand: "2*-3" is 2*(-3), "2^-1" 2^(-1), "round -2.5"
            // round(-2.5). Its operand reaches as far as the operand it
            // stands for, and at least over every operator that binds
            // tighter than "-": "-x^2" is -(x^2), "2*-x^2" 2*(-(x^2)). Written
            // as 0 - operand (0 + operand), so that no -0 appears.
            if (Bin(t.code) == Bin::Add || Bin(t.code) == Bin::Sub) {
                const Bin sign = Bin(t.code);
                const qint32 pos = t.pos;
                ++m_at;
                const qsizetype start = qsizetype(m_prog.code.size());
                // The 0 comes first so that emitBinary sees it as the left operand. "2*-3" pushes
                // 0 and 3, which fold at once into the constant -3.
                pushConst(0);
                const qsizetype rhsStart = qsizetype(m_prog.code.size());
                if (!(signLevel < 0 ? parseOperand(-1) : parseExpr(signLevel)))
                    return false;
                emitBinary(sign, start, rhsStart, pos);
                return true;
            }
            // A non-sign operator where an operand should start, as in "*2" or "(/3".
            return fail(t.pos, QStringLiteral("Ожидается операнд перед ") + QLatin1String(kBinaryNames[t.code]));
        case Tok::RParen:
            return fail(t.pos, QStringLiteral("Ожидается операнд перед закрывающей скобкой"));
        case Tok::End:
            return fail(t.pos, QStringLiteral("Выражение оборвано: ожидается операнд"));
        }
        return fail(t.pos, QStringLiteral("Ожидается операнд"));
    }

    // -------------------------------------------------------------- emitter
    void pushConst(double v) { m_prog.code.push_back(Instr{Op::PushC, 0, 0, 0, v}); }

    void emitWord(Word w, qint32 pos)
    {
        switch (w) {
        case Word::X: m_prog.code.push_back(Instr{Op::PushX, 0, 0, pos, 0}); return;
        case Word::Y: m_prog.code.push_back(Instr{Op::PushY, 0, 0, pos, 0}); return;
        case Word::Z: m_prog.code.push_back(Instr{Op::PushZ, 0, 0, pos, 0}); return;
        // pi and e become constants, so expressions built only from them fold at compile time.
        case Word::Pi: pushConst(kPi15); return;
        case Word::E: pushConst(kE15); return;
        default:
            m_prog.code.push_back(Instr{Op::PushDate, quint8(int(w) - int(Word::Year)), 0, pos, 0});
            return;
        }
    }

    bool emitVar(qint32 pos, qint32 len)
    {
        const QStringView name = view(pos, pos + len);
        qint32 slot = -1;
        // Each distinct name gets one slot. The comparison is case-sensitive, so "P1" and "p1" use
        // two slots.
        for (size_t i = 0; i < m_prog.vars.size(); ++i)
            if (m_prog.vars[i].name == name) {
                slot = qint32(i);
                break;
            }
        if (slot < 0) {
            // Only a new name counts against the limit. Repeating a name never fails here.
            if (m_prog.vars.size() >= size_t(kMaxVariablesPerFormula)) {
                return fail(pos, QStringLiteral("Слишком много имён в формуле"));
            }
            slot = qint32(m_prog.vars.size());
            m_prog.vars.push_back(VarRef{name.toString(), -1, pos});
        }
        m_prog.code.push_back(Instr{Op::PushVar, 0, quint16(slot), pos, 0});
        return true;
    }

    bool isSingleConst(qsizetype from, qsizetype to) const
    {
        return to - from == 1 && m_prog.code[size_t(from)].op == Op::PushC;
    }

    // The operands are the code ranges [start, rhsStart) and [rhsStart, end). The cases are tried
    // in order, and each one ends by leaving exactly one instruction sequence for the whole
    // operation.
    void emitBinary(Bin b, qsizetype start, qsizetype rhsStart, qint32 pos)
    {
        std::vector<Instr>& code = m_prog.code;
        const qsizetype end = qsizetype(code.size());
        const bool lSingle = rhsStart - start == 1;
        const bool rSingle = end - rhsStart == 1;
        const Op lOp = lSingle ? code[size_t(start)].op : Op::End;
        const Op rOp = rSingle ? code[size_t(rhsStart)].op : Op::End;
        // Two constants fold into one PushC. When applyBinary reports an error, the pair is kept
        // and handled by the cases below.
        if (lOp == Op::PushC && rOp == Op::PushC) {
            EvalError e = EvalError::None;
            const double v = applyBinary(b, code[size_t(start)].c, code[size_t(rhsStart)].c, e);
            if (e == EvalError::None) {
                code.resize(size_t(start));
                pushConst(v);
                return;
            }
            // Keep it, so that the failure shows when the formula is evaluated.
        }
        if (rOp == Op::PushC) {
            const double c = code[size_t(rhsStart)].c;
            // "x^2" becomes PushX followed by the square function. The power instruction is never
            // emitted.
            if (b == Bin::Pow && c == 2) { // the same value as the power, without its cost
                code[size_t(rhsStart)] = Instr{functionOp(Fn::Sqr), 0, 0, pos, 0};
                return;
            }
            // "P1*0.5" becomes a single instruction holding both the slot and 0.5. After "x*0.1"
            // the code is one PX_C multiply.
            if (lOp == Op::PushVar || lOp == Op::PushX) {
                const quint16 slot = code[size_t(start)].slot;
                code.resize(size_t(start));
                code.push_back(Instr{binaryOp(b, lOp == Op::PushVar ? FormPV_C : FormPX_C), 0, slot, pos, c});
                return;
            }
            // The pushed constant is replaced by an operator that carries it: "(x+1)*2" ends with
            // a C-form multiply holding 2.
            code[size_t(rhsStart)] = Instr{binaryOp(b, FormC), 0, 0, pos, c};
            return;
        }
        if (lOp == Op::PushC) {
            const double c = code[size_t(start)].c;
            // The left constant's push is removed and the operator is appended carrying it as the
            // left operand. "100-x/2" gives a PX_C divide by 2, then an L-form subtract holding
            // 100.
            code.erase(code.begin() + start);
            code.push_back(Instr{binaryOp(b, FormL), 0, 0, pos, c});
            return;
        }
        if (lOp == Op::PushVar && rOp == Op::PushVar) {
            const quint16 first = code[size_t(start)].slot;
            const quint16 second = code[size_t(rhsStart)].slot;
            code.resize(size_t(start));
            // The second slot travels in the constant field via slotAsConstant.
            code.push_back(Instr{binaryOp(b, FormPV_V), 0, first, pos, slotAsConstant(second)});
            return;
        }
        // rOp names a binary operator only when the right side is one instruction, so only a lone
        // PV_C or PV_V multiply or divide is fused.
        if ((b == Bin::Add || b == Bin::Sub) && isBinaryOp(rOp)
            && (binaryOf(rOp) == Bin::Mul || binaryOf(rOp) == Bin::Div)
            && (binaryForm(rOp) == FormPV_C || binaryForm(rOp) == FormPV_V)) {
            // ... + P2*0.25: one instruction instead of a push and an add.
            Instr& inner = code[size_t(rhsStart)];
            inner.op = fusedOp(b, binaryOf(rOp), binaryForm(rOp));
            // A placeholder after the fused instruction. computeStack skips it as the fused
            // instruction's data slot.
            code.push_back(Instr{Op::Data, 0, 0, pos, 0});
            return;
        }
        if (rOp == Op::PushVar || rOp == Op::PushX) {
            const quint16 slot = code[size_t(rhsStart)].slot;
            code[size_t(rhsStart)] = Instr{binaryOp(b, rOp == Op::PushVar ? FormV : FormX), 0, slot, pos, 0};
            return;
        }
        code.push_back(Instr{binaryOp(b, FormB), 0, 0, pos, 0});
    }

    void emitFunction(Fn f, qsizetype start, qint32 pos)
    {
        std::vector<Instr>& code = m_prog.code;
        // A function of a single constant replaces that constant's value in place. If
        // applyFunction reports an error, the call is emitted so that the error appears at
        // evaluation.
        if (isSingleConst(start, qsizetype(code.size()))) {
            EvalError e = EvalError::None;
            const double v = applyFunction(f, code.back().c, e);
            if (e == EvalError::None) {
                code.back().c = v;
                return;
            }
        }
        code.push_back(Instr{functionOp(f), 0, 0, pos, 0});
    }

    // x*0.1+2, (x-4)*6.25, 100-x/2 ...: a chain of + - * / on x and constants.
    bool isArithmeticOnX() const
    {
        const std::vector<Instr>& code = m_prog.code;
        // An empty program, or one with only End, is not a chain.
        if (code.size() < 2)
            return false;
        auto arithmetic = [](Op op) {
            if (!isBinaryOp(op))
                return false;
            const Bin b = binaryOf(op);
            return b == Bin::Add || b == Bin::Sub || b == Bin::Mul || b == Bin::Div;
        };
        const Op first = code[0].op;
        // "x*0.1+2" compiles to a PX_C multiply, then a C-form add, then End. The first
        // instruction qualifies, and so does the add.
        if (first != Op::PushX && !(arithmetic(first) && binaryForm(first) == FormPX_C))
            return false;
        // The last instruction is End and is not checked. Every other instruction must be +, -, *,
        // / in C, L or X form.
        for (size_t i = 1; i + 1 < code.size(); ++i) {
            const Op op = code[i].op;
            const int form = arithmetic(op) ? binaryForm(op) : -1;
            if (form != FormC && form != FormL && form != FormX)
                return false;
        }
        return true;
    }

    // The short road's step codes, kept in aux: 4 * form + (0 +, 1 -, 2 *, 3 /).
    void markArithmeticSteps()
    {
        // Every binary gets the rest code 3 except add, subtract and multiply. This is called only
        // when isArithmeticOnX has shown that all binaries are one of the four arithmetic
        // operators.
        for (Instr& in : m_prog.code) {
            if (!isBinaryOp(in.op))
                continue;
            const Bin b = binaryOf(in.op);
            const int k = b == Bin::Add ? 0 : b == Bin::Sub ? 1 : b == Bin::Mul ? 2 : 3;
            in.aux = quint8(4 * binaryForm(in.op) + k);
        }
    }

    void computeStack()
    {
        int depth = 0, maxDepth = 0;
        for (size_t k = 0; k < m_prog.code.size(); ++k) {
            const Instr& in = m_prog.code[k];
            // A fused instruction stands for a push and an add or subtract, so its net effect is
            // zero.
            if (isFusedOp(in.op)) { // the stack keeps its depth; the next slot is data
                ++k;
                continue;
            }
            switch (in.op) {
            case Op::PushC: case Op::PushX: case Op::PushY: case Op::PushZ: case Op::PushVar:
            case Op::PushRnd: case Op::PushDate:
                ++depth;
                break;
            default:
                if (isBinaryOp(in.op)) {
                    // A B-form operator takes two values and leaves one. PV_C, PX_C and PV_V push
                    // their own left operand, so they leave one more. C, L, V and X forms and
                    // functions keep the depth.
                    if (binaryForm(in.op) == FormB)
                        --depth;
                    else if (binaryForm(in.op) == FormPV_C || binaryForm(in.op) == FormPX_C
                             || binaryForm(in.op) == FormPV_V)
                        ++depth;
                }
                break;
            }
            // For "x*0.1+2" the depth is 1 after the multiply and stays 1, so maxStack is 1.
            maxDepth = std::max(maxDepth, depth);
        }
        m_prog.maxStack = maxDepth;
    }

    // Refers to the Program's own copy of the text, so token positions and error positions index
    // the same string that the program keeps.
    const QString& m_text;
    IVariableLookup* m_lookup;
    Program& m_prog;
    std::vector<Token> m_toks;
    // Index of the current token. It never passes the final End, because no branch advances past
    // End.
    size_t m_at = 0;
    int m_depth = 0;
};

} // namespace

const char* binaryName(Bin b) { return kBinaryNames[int(b)]; }
const char* functionName(Fn f) { return kFunctionNames[int(f)]; }

double applyBinary(Bin b, double l, double r, EvalError& e)
{
    switch (b) {
#define X(n, s) case Bin::n: return bin_##n(l, r, e);
        EVALCOMP_BINARY_OPS(X)
#undef X
    case Bin::Count: break;
    }
    // Reached only for Bin::Count.
    return 0;
}

double applyFunction(Fn f, double a, EvalError& e)
{
    switch (f) {
#define X(n, s) case Fn::n: return fn_##n(a, e);
        EVALCOMP_FUNCTIONS(X)
#undef X
    case Fn::RndInt: case Fn::Count: break;
    }
    return 0;
}

} // namespace detail

ExpressionTree BuildExpressionTree(const QString& text, IVariableLookup* lookup)
{
    auto prog = std::make_shared<detail::Program>();
    // The text is copied into the program before the parser binds to it. The parser's reference
    // therefore lives as long as the program does.
    prog->text = text;
    detail::Parser parser(prog->text, lookup, *prog);
    parser.run();
    ExpressionTree tree;
    // The short chain is copied into the tree only for a successful parse that is pure arithmetic
    // on x and has a chain selected.
    if (prog->error == EvalError::None && prog->arithmeticOnX && prog->shortChain) {
        tree.m_shortChain = prog->shortChain;
        tree.m_shortConst[0] = prog->shortConst[0];
        tree.m_shortConst[1] = prog->shortConst[1];
    }
    // The program is kept even after an error, so its error code, position and message can still
    // be read from the tree.
    tree.m_prog = std::move(prog);
    return tree;
}

bool IsNumberText(QStringView text, double* value)
{
    double v = 0;
    // The conversion alone decides. Unlike the tokenizer, no number pattern check and no
    // finiteness test is applied.
    if (!kvx::TryStrToFloat(text.toString(), v))
        return false;
    if (value)
        *value = v;
    return true;
}

} // namespace evalcomp
