#pragma once
#include <QDialog>
#include <QString>
#include <array>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The patient editor: a modal dialog in which the user enters a new patient (PatientEditMode 0)
// or edits the current one (1). It shows the eight patient rows as fields, gives new patients
// the next automatic number of "PatID.txt" when "UniquePatientID" is on, looks the patient up
// under the identity rule, overwrites it after asking (edit mode) or adds it, and makes it the
// current patient.
class FieldEditForm : public QDialog
{
    Q_OBJECT
public:
    // patientTabCaption: the caption of the main window's patient-data tab, the dialog's title.
    explicit FieldEditForm(QWidget *parent = nullptr, const QString &patientTabCaption = QString());

    // Fields: 0 last name, 1 patient ID, 2 first name, 3 birth date, 4 accession number,
    // 5 body part, 6 description.
    std::array<QLineEdit *, 7> txtInput{};
    QComboBox *cboSex = nullptr;
    // Labels of rows 1 to 8 (index 0 to 7) and the date hint (index 8).
    std::array<QLabel *, 9> Label1{};
    QPushButton *cmdApply = nullptr;
    QPushButton *cmdCancel = nullptr;

    // The patient ID under which Apply looks the patient up.
    QString LookupPatID;

    void cmdApply_Click();
    void cmdCancel_Click();
    void txtInput_LostFocus(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Form_Load();
    // The next automatic number from `number` on that no patient has yet.
    qint32 nextFreeNumber(qint32 number);
    void reportFailure(int number, const QString &description);
    QString sexItem() const;

    QString m_tabCaption;
    bool m_editMode = false;
    bool m_numbering = false;
    // The ID field holds an automatic number of PatID.txt.
    bool m_automaticId = false;
};

// Opens the patient editor modally over `parent` in the given mode (0 new, 1 edit).
void OpenPatientEditor(QWidget *parent, qint16 mode, const QString &patientTabCaption);
