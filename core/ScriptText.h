#pragma once
#include <QString>
#include <QStringList>

// The two stored forms of a script and the cutting of one statement.
// Pure functions: no state, no window, safe to call from anywhere.
//
// Comma text (script timers, the start-up script, on-change scripts of
// variables): statements joined by ","; a statement holding a blank, a
// control character, a comma or a double quote is enclosed in double quotes
// with its inner double quotes doubled.
//
// Line form (action script of a scheme element, its HelpKeyword): one
// statement per line, lines joined by CR LF, no quoting.
//
// Statement: Name("condition", "argument 2", ...) with double or single
// quotes; the first argument is the condition.
namespace script {

// Comma text -> statements. Blanks and control characters separate items as
// commas do; a quoted item runs to its closing quote ("" stands for one "),
// or to the end when the closing quote is missing; a "," that ends the text
// adds an empty item. A NUL character ends the text.
QStringList ReadCommaText(const QString& text);

// Statements -> comma text (the exact inverse of ReadCommaText for any list
// without NUL characters). One empty statement is written as "".
QString WriteCommaText(const QStringList& lines);

// Line form -> statements: split at CR LF, CR or LF.
QStringList SplitScriptLines(const QString& text);
// Statements -> line form (joined by CR LF).
QString JoinScriptLines(const QStringList& lines);

// A statement cut into its name and its argument list.
struct ScriptStatement {
    QString name;
    QStringList args;        // args[0] is the condition
    bool hasParenthesis = false; // an "(" followed the name
};

// Cuts a statement:
//  - one leading quote character and leading blanks are dropped;
//  - the name runs to the first blank or "(";
//  - after the "(", trailing characters are dropped back to the last ")" or
//    double quote, and a final ")" goes as well;
//  - runs of double quotes collapse to one, but two quotes that stand
//    alone between commas are an empty argument and are kept;
//  - arguments are the texts between quotes (double quotes first, single
//    quotes when there are none), separated by commas; text left after the
//    last quoted argument becomes one more argument.
// So commas and blanks may stand inside quoted arguments, a single quote may
// stand inside a double-quoted one, an empty argument "" is kept in its
// place, and a double quote cannot be passed.
ScriptStatement CutScriptStatement(const QString& statement);

// True for a statement that is empty or holds only blanks and control
// characters (the "statement that does nothing" of a new script timer).
bool IsBlankStatement(const QString& statement);

// True for a comment line: its name is REM (any letter case), or it starts
// with "//".
bool IsCommentStatement(const QString& statement);

} // namespace script
