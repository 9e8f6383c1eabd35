// The protocol parameter dialog: what it shows, what OK, Cancel and the
// default button write into the caller's record.
#include "iec104/FormParam104.h"
#include "platform/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {
// Looks up a line edit by its object name. A missing name fails the test but still returns null.
QLineEdit* edit(TFormParam104& d, const char* name)
{
    auto* e = d.findChild<QLineEdit*>(QString::fromLatin1(name));
    EXPECT_NE(e, nullptr) << name;
    return e;
}

TIecLinkParams someRecord()
{
    TIecLinkParams r;
    FillLinkParams(r, 104, QStringLiteral("10.0.0.7"), 2405, 10, 6);
    return r;
}
} // namespace

TEST(Iec104Dialog, SizesAreForcedAndTimesShownInSeconds)
{
    // These sizes all differ from what the dialog forces: object address 3, link address 0, ASDU
    // address 2 and cause 2, with the cause field disabled.
    TIecLinkParams r = someRecord();
    r.objectAddressSize = 1;
    r.linkAddressSize = 1;
    r.commonAddressSize = 1;
    r.causeSize = 2;
    r.t1 = 15500;
    TFormParam104 d;
    d.SetParams(&r);
    EXPECT_EQ(edit(d, "EditSzInfObjddress")->text(), QStringLiteral("3"));
    EXPECT_EQ(edit(d, "EditSzLinkAddress")->text(), QStringLiteral("0"));
    EXPECT_EQ(edit(d, "EditSzAsduAddress")->text(), QStringLiteral("2"));
    EXPECT_EQ(edit(d, "EditSzCOT")->text(), QStringLiteral("2"));
    EXPECT_FALSE(edit(d, "EditSzCOT")->isEnabled());
    // Times are shown in whole seconds, so 15500 ms shows as 15 and OK writes back 15000.
    EXPECT_EQ(edit(d, "Edit_t1")->text(), QStringLiteral("15"));
    EXPECT_EQ(edit(d, "EditHost")->text(), QStringLiteral("10.0.0.7"));
    EXPECT_EQ(r.objectAddressSize, 1);  // the caller's record changes only on OK
    d.ButtonOkClick();
    EXPECT_TRUE(d.Accepted());
    EXPECT_EQ(r.objectAddressSize, 3);
    EXPECT_EQ(r.linkAddressSize, 0);
    EXPECT_EQ(r.commonAddressSize, 2);
    EXPECT_EQ(r.causeSize, 2);
    EXPECT_EQ(r.t1, 15000);
    EXPECT_EQ(r.port, 2405);
    EXPECT_EQ(r.k, 10);
    EXPECT_EQ(r.w, 6);
}

TEST(Iec104Dialog, DefaultButtonThenOkWritesTheDefaults)
{
    TIecLinkParams r = someRecord();
    TFormParam104 d;
    d.SetParams(&r);
    // The default button fills the fields and then disables itself.
    EXPECT_TRUE(d.defaultButton()->isEnabled());
    d.ButtonDefaultClick();
    EXPECT_FALSE(d.defaultButton()->isEnabled());
    d.ButtonOkClick();
    EXPECT_TRUE(d.Accepted());
    EXPECT_EQ(r.name, QStringLiteral("Client104"));
    EXPECT_EQ(r.host, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(r.port, 2404);
    EXPECT_EQ(r.k, 12);
    EXPECT_EQ(r.w, 8);
    EXPECT_EQ(r.t0, 30000);
    EXPECT_EQ(r.t1, 15000);
    EXPECT_EQ(r.t2, 10000);
    EXPECT_EQ(r.t3, 20000);
}

TEST(Iec104Dialog, CancelLeavesTheRecordUntouched)
{
    TIecLinkParams r = someRecord();
    r.causeSize = 1;
    const TIecLinkParams before = r;
    TFormParam104 d;
    d.SetParams(&r);
    // Neither a field edit nor the default button reaches the record when Cancel follows.
    edit(d, "EditPort")->setText(QStringLiteral("999"));
    d.ButtonDefaultClick();
    d.ButtonCancelClick();
    EXPECT_TRUE(r == before);
    EXPECT_FALSE(d.Accepted());
}

TEST(Iec104Dialog, ANonIntegerStopsOkHalfWayAndIsLogged)
{
    // Removes any old log so that only this run's error can satisfy the check below.
    QFile::remove(QStringLiteral("error_log.log"));
    TIecLinkParams r = someRecord();
    TFormParam104 d;
    d.SetParams(&r);
    // The dialog is shown so that the later check proves a failed OK leaves it open.
    d.show();
    edit(d, "EditPort")->setText(QStringLiteral("2500"));
    edit(d, "Edit_k")->setText(QStringLiteral("7"));
    // Fields are read in order (port, k, t1, t2), so the bad t1 stops after port and k are already
    // written.
    edit(d, "Edit_t1")->setText(QStringLiteral("1x"));
    edit(d, "Edit_t2")->setText(QStringLiteral("3"));
    d.ButtonOkClick();
    EXPECT_FALSE(d.Accepted());
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(r.port, 2500);            // written before the bad field
    EXPECT_EQ(r.k, 7);
    EXPECT_EQ(r.t2, 10000);             // not reached
    QFile log(QStringLiteral("error_log.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("'1x' is not a valid integer value"));
    log.close();
    QFile::remove(QStringLiteral("error_log.log"));
    d.hide();
}

// The standard asks for t2 < t1: OK refuses t2 >= t1 with a message and
// writes nothing.
TEST(Iec104Dialog, T2NotBelowT1IsRefused)
{
    kvx::ScopedDialogs dialogs;
    // A t2 equal to t1 and a t2 above it are both refused.
    for (const char* t2 : {"15", "20"}) {
        SCOPED_TRACE(t2);
        TIecLinkParams r = someRecord();
        const TIecLinkParams before = r;
        TFormParam104 d;
        d.SetParams(&r);
        edit(d, "EditPort")->setText(QStringLiteral("2500"));
        edit(d, "Edit_t1")->setText(QStringLiteral("15"));
        edit(d, "Edit_t2")->setText(QString::fromLatin1(t2));
        // Clears boxes from earlier rounds so exactly one box is counted for this OK.
        dialogs.fake.asked.clear();
        d.ButtonOkClick();
        EXPECT_FALSE(d.Accepted());
        EXPECT_TRUE(r == before);
        ASSERT_EQ(dialogs.fake.asked.size(), 1);
        EXPECT_TRUE(dialogs.fake.asked[0].text.contains(QStringLiteral("t2"))) << dialogs.fake.asked[0].text.toStdString();
    }
    TIecLinkParams r = someRecord();
    TFormParam104 d;
    d.SetParams(&r);
    // t2 of 14 s below t1 of 15 s is accepted without a box, and both are written in milliseconds.
    edit(d, "Edit_t1")->setText(QStringLiteral("15"));
    edit(d, "Edit_t2")->setText(QStringLiteral("14"));
    dialogs.fake.asked.clear();
    d.ButtonOkClick();
    EXPECT_TRUE(d.Accepted());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
    EXPECT_EQ(r.t1, 15000);
    EXPECT_EQ(r.t2, 14000);
}
