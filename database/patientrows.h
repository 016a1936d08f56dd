#pragma once
#include <QAbstractTableModel>
#include <QString>
#include <array>

// The eight patient rows of the main window's list ListView1, as a model that the list shows and
// that code without widgets reads and writes. Rows are numbered 1 to 8 as in the old list:
// 1 last name (the owner's name), 2 patient ID, 3 first name (the patient's own name),
// 4 birth date, 5 sex, 6 accession number, 7 body part, 8 a free text new images carry.
// Column 0 holds a row's value, column 1 its label ("Tag Name").
class PatientRows : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Row { LastName = 1, PatientID = 2, FirstName = 3, Birthdate = 4, Sex = 5,
               Accessionnumber = 6, Bodypart = 7, Description = 8 };
    static constexpr int kRowCount = 8;

    explicit PatientRows(QObject *parent = nullptr);

    // Value of row n (1 to 8); "" for any other n.
    QString text(int row) const;
    void setText(int row, const QString &value);
    QString label(int row) const;
    void setLabel(int row, const QString &label);
    // Empties every value; the labels stay.
    void clearValues();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Column headers (design: "Value", "Tag Name").
    void setHeader(int column, const QString &title);

private:
    static bool valid(int row) { return row >= 1 && row <= kRowCount; }
    std::array<QString, kRowCount> m_values;
    std::array<QString, kRowCount> m_labels;
    std::array<QString, 2> m_headers{QStringLiteral("Value"), QStringLiteral("Tag Name")};
};
