/*
 * Converts a table variable into the label record of the older scheme file and back, field by
 * field. legacyRecordOf builds a new record from the variable. fillFromLegacyRecord writes only
 * the record's fields onto an existing variable and leaves its other members as they were.
 */
#include "VariableRecords.h"

namespace scheme {

LegacyVariableRecord legacyRecordOf(const Tx2& v)
{
    LegacyVariableRecord r;
    r.labelLeft = v.LabelLeft; r.labelRight = v.LabelRight; r.labelTop = v.LabelTop; r.labelBottom = v.LabelBottom;
    r.writeKind = v.WriteKind; r.posNo = v.PosNo; r.rangeLow = v.RangeLow; r.rangeHigh = v.RangeHigh;
    r.valueStr = v.ValueStr;
    // Any Visible other than 1 is written as 0, so a record made here holds only 0 or 1.
    r.visible = v.Visible == 1 ? 1 : 0;
    r.fontColor = qint32(v.fon.FontColor);
    r.fontSize = v.fon.FontSize;
    r.fontName = v.fon.FontName;
    r.appName = v.AppName; r.topicName = v.TopicName; r.itemName = v.ItemName;
    r.fontStyle = v.fon.FontStyle;
    r.lineNo = v.LineNo;
    r.slot = v.slot;
    r.path = v.Path;
    r.perem = v.Perem;
    r.script = v.Script;
    return r;
}

void fillFromLegacyRecord(Tx2& t, const LegacyVariableRecord& v)
{
    t.LabelLeft = v.labelLeft; t.LabelRight = v.labelRight; t.LabelTop = v.labelTop; t.LabelBottom = v.labelBottom;
    t.WriteKind = v.writeKind; t.PosNo = v.posNo; t.RangeLow = v.rangeLow; t.RangeHigh = v.rangeHigh;
    t.ValueStr = v.valueStr;
    if (v.visible == 1)
        t.Visible = 1;
    else if (v.visible == 0)
        t.Visible = 0;
    t.fon.FontColor = quint32(v.fontColor);
    t.fon.FontSize = v.fontSize;
    t.fon.FontName = v.fontName;
    t.fon.FontStyle = v.fontStyle;
    t.AppName = v.appName; t.TopicName = v.topicName; t.ItemName = v.itemName;
    t.LineNo = v.lineNo;
    // slot is narrowed to quint8, so a record value above 255 keeps only its low byte. For
    // example, 300 becomes 44.
    t.slot = quint8(v.slot);
    t.Path = v.path;
    t.Perem = v.perem;
}

} // namespace scheme
