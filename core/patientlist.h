#pragma once
#include <QObject>
#include <QString>
#include <array>

// The eight patient rows of the main window's patient list ListView1: each row has a label and a
// value text. Non-window code reads and writes the rows here; the list widget shows them.
class PatientList : public QObject
{
    Q_OBJECT
public:
    static constexpr int RowCount = 8;
    // Row numbers, 1-based as in the list.
    enum Row { LastName = 1, PatientID = 2, FirstName = 3, BirthDate = 4, Sex = 5, AccessionNumber = 6,
               BodyPart = 7, Description = 8 };

    // The value of row 1..8; "" for any other row.
    QString text(int row) const;
    void setText(int row, const QString &value);
    QString label(int row) const;
    void setLabel(int row, const QString &label);
    // Empties every value (labels stay).
    void clearTexts();

signals:
    void textChanged(int row);
    void labelChanged(int row);

private:
    static bool valid(int row) { return row >= 1 && row <= RowCount; }
    std::array<QString, RowCount> m_text, m_label;
};

// The program's one patient list.
PatientList &PatientRows();
