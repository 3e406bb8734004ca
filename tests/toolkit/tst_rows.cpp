// The row store (a gap buffer) against a plain vector, and the row model's batch publishing.
#include "toolkit/RowModel.h"
#include "toolkit/RowStore.h"

#include <QSignalSpy>
#include <QSignalSpy>
#include <QTest>

#include <random>

using namespace toolkit;

// The first two tests drive TRowStore directly; the others watch TRowModel through signal spies,
// which are attached before the changes they count. Each test makes its own store or model, so
// none depends on another.
class TestRows : public QObject {
    Q_OBJECT

private slots:
    void storeMatchesVector_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<int>("operations");
        // Fixed seeds give the same operations in each run, so a failure can be repeated.
        for (int seed : {1, 2, 3, 4})
            QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << seed << 4000;
    }

    // Applies each random operation to the store and to a plain vector, then compares them. Of ten
    // kinds, 0 to 4 insert, 5 to 7 delete, 8 sets a selection and 9 mostly reserves, clearing once
    // in about fifty. Inserts outnumber deletes, so the rows grow between clears.
    void storeMatchesVector()
    {
        QFETCH(int, seed);
        QFETCH(int, operations);
        std::mt19937 rng{uint32_t(seed)};
        TRowStore store;
        std::vector<TRow> ref;
        int next = 0;
        for (int op = 0; op < operations; ++op) {
            const int kind = int(rng() % 10);
            const int n = int(ref.size());
            // An empty store always gets an insert, which also keeps the "% n" of the other
            // branches from dividing by zero.
            if (kind < 5 || n == 0) {
                // Taking n + 1 choices includes the end: with 3 rows, at runs from 0 to 3.
                const int at = int(rng() % uint32_t(n + 1));
                // The running number makes every caption unique, so a row in the wrong place
                // cannot pass as its neighbour.
                TRow row{std::to_string(next++), rng() % 2 == 0};
                store.Insert(at, row);
                ref.insert(ref.begin() + at, row);
            } else if (kind < 8) {
                const int at = int(rng() % uint32_t(n));
                store.Delete(at);
                ref.erase(ref.begin() + at);
            } else if (kind < 9) {
                const int at = int(rng() % uint32_t(n));
                const bool on = rng() % 2 == 0;
                store.SetSelected(at, on);
                ref[size_t(at)].Selected = on;
            } else if (rng() % 50 == 0) {
                store.Clear();
                ref.clear();
            } else {
                // Asks for n to n + 99 rows. The vector is left alone because reserving must not
                // change what the store holds.
                store.Reserve(n + int(rng() % 100));
            }
            // A full comparison walks all rows, so it is made at operations 0, 97, 194 and so on,
            // and after the last.
            if (op % 97 == 0 || op == operations - 1) {
                QCOMPARE(store.Count(), int(ref.size()));
                int selected = 0;
                for (int i = 0; i < store.Count(); ++i) {
                    QCOMPARE(store.At(i).Caption, ref[size_t(i)].Caption);
                    QCOMPARE(store.At(i).Selected, ref[size_t(i)].Selected);
                    selected += ref[size_t(i)].Selected;
                }
                // The count must stay right through deletions of selected rows and through setting
                // a state that a row already has.
                QCOMPARE(store.SelCount(), selected);
            }
        }
    }

    void bytesAreKept()
    {
        TRowStore store;
        const std::string latin1("caf\xe9.mp3", 8);
        // The length is given because construction from the literal alone would stop at the NUL
        // and keep only "a".
        const std::string withNul("a\0b.mp3", 7);
        store.Append({latin1, false});
        store.Insert(0, {withNul, true});
        QCOMPARE(store.At(1).Caption, latin1);
        QCOMPARE(store.At(0).Caption, withNul);
        QCOMPARE(store.At(0).Caption.size(), size_t(7));
    }

    void changesOutsideBatchArePublishedOneByOne()
    {
        TRowModel model;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.Add("a");
        model.Insert(0, "b");
        model.SetSelected(1, true);
        // Repeats the state the row already has, so it must raise no second dataChanged.
        model.SetSelected(1, true);
        // The rows are b, a by now; removing b moves the selected a to row 0.
        model.Delete(0);
        QCOMPARE(inserted.count(), 2);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), QStringLiteral("a"));
        QVERIFY(model.data(model.index(0, 0), TRowModel::SelectedRole).toBool());
    }

    void nestedBatchPublishesOneReset()
    {
        TRowModel model;
        for (int i = 0; i < 5; ++i)
            model.Add(std::to_string(i));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.BeginUpdate();
        {
            TBatch inner(model);
            // The rows go from 0 1 2 3 4 to 0 x 1 2 3 4, and Delete(3) then takes out "2". With
            // "y" added later there are six rows, of which "0" and "x" are selected.
            model.Insert(1, "x", true);
            model.Delete(3);
            model.SetSelected(0, true);
        }
        // The inner batch has closed, but the outer one is still open, so nothing is published
        // yet.
        QCOMPARE(reset.count(), 0);
        model.Add("y");
        model.EndUpdate();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(inserted.count() + removed.count() + changed.count(), 0);
        QCOMPARE(model.Count(), 6);
        QCOMPARE(model.SelCount(), 2);
        // An unmatched close is harmless.
        model.EndUpdate();
        QCOMPARE(reset.count(), 1);
    }

    void invalidUtf8IsShownNotLost()
    {
        TRowModel model;
        // E4 announces a three-byte sequence that "r" does not continue, so decoding puts a
        // replacement character there. Caption() still returns the original bytes.
        const std::string name("B\xe4r.mp3", 7);
        model.Add(name);
        QCOMPARE(model.Caption(0), name);
        const QString shown = model.data(model.index(0, 0), Qt::DisplayRole).toString();
        QVERIFY(shown.startsWith('B') && shown.endsWith(".mp3"));
        QVERIFY(shown.contains(QChar::ReplacementCharacter));
    }
};

QTEST_MAIN(TestRows)
#include "tst_rows.moc"
