#pragma once
#include <QDate>
#include <QString>
#include <QVariantList>
#include <QtGlobal>

// One statement on the local database with the values bound to its "?" in order.
struct CleanUpQuery
{
    QString statement;
    QVariantList values;
    bool isEmpty() const { return statement.isEmpty(); }
};

// The images that the clean-up of old images acts on, chosen in the list of selections of the
// clean-up window.
class CleanUpSelection
{
public:
    enum Index : int { OlderThanAge = 0, Archived = 1, NotArchived = 2, AllImages = 3 };

    // index outside 0..3 is taken as the age selection, the narrowest one. today: the day the age
    // is counted from; weeks: the setting StudyDelete.
    CleanUpSelection(int index, qint16 weeks, const QDate &today);

    int index() const { return m_index; }
    // Images dated on or before this day belong to the age selection (today - 7 x weeks).
    QDate cutOffDate() const { return m_cutOff; }

    // Every column of view_images for the selected images, patient by patient, then by date
    // and time.
    CleanUpQuery selectQuery() const;
    // The number of selected images, under the column alias RecordCount.
    CleanUpQuery countQuery() const;
    // The number of selected images of one patient (as view_images names it: the image's
    // patient ID and the patient row's names, which are empty for an image without a patient
    // row), under the column alias ImageCount.
    CleanUpQuery patientCountQuery(const QString &patientId, const QVariant &lastName, const QVariant &firstName) const;

    // The order of the selection: patients of the same names but other IDs do not interleave.
    static QString orderClause();

private:
    QString condition() const; // "" for all images
    QVariantList conditionValues() const;

    int m_index;
    QDate m_cutOff;
};

// The clean-up's program-wide state. CleanUpAutoMode 1 makes the next opening of the clean-up
// window delete the images of the age selection at once; 0 opens it as a wizard. Each opener
// sets it first. The selection is the one last built by the clean-up window (the review tree
// reads it); empty until then, and it stays after the window has closed.
struct CleanUpStateData
{
    qint16 CleanUpAutoMode = 0;
    CleanUpQuery CleanUpSelectQuery;
    CleanUpQuery CleanUpCountQuery;
    bool hasSelection = false;
    CleanUpSelection selection{CleanUpSelection::OlderThanAge, 0, QDate()};

    // Builds the statements of a selection into CleanUpSelectQuery and CleanUpCountQuery.
    void build(const CleanUpSelection &s);
    void reset() { *this = CleanUpStateData(); }
};

CleanUpStateData &CleanUpState();

// The number of bytes above which the program's drive counts as having room enough.
constexpr qint64 FreeSpaceLimit = 100000000;
