#pragma once
#include "platform/libattribute.h"
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class DcmDataset;
class DcmItem;
class LibDataSetList;

// One data set that is no image: a query identifier, one answer of a query, or an item of a
// sequence. A LibDataSet is a handle: copies share the same attributes.
class LibDataSet
{
public:
    // A new, empty data set.
    LibDataSet();
    // Takes over a data set (an answer received from a peer).
    static LibDataSet fromDataset(std::unique_ptr<DcmDataset> dataset);

    LibAttributes Attributes() const;

    // Identity of the patient, as text ("" when missing).
    QString PatientName() const; // person name with its "^" components
    QString PatientID() const;
    QString Sex() const;
    QString BirthDate() const; // DICOM date text "yyyymmdd"
    // The birth date as a QDate; null when the attribute is missing, empty or no valid date.
    QVariant DateOfBirth() const;

    // The items of the sequence (group, element). The items read are part of this data set
    // (changing them changes it); an empty list when the attribute is missing or no sequence.
    LibDataSetList Sequence(quint16 group, quint16 element) const;
    bool HasSequence(quint16 group, quint16 element) const;
    // Makes (group, element) a sequence holding copies of the list's items as they are now;
    // later changes of the list's items do not reach this data set.
    void SetSequence(quint16 group, quint16 element, const LibDataSetList &items);

    // A copy as a top-level data set (what goes over the network).
    std::unique_ptr<DcmDataset> CloneDataset() const;
    DcmItem *item() const { return m_item.get(); }

private:
    friend class LibDataSetList;
    explicit LibDataSet(std::shared_ptr<DcmItem> item) : m_item(std::move(item)) {}
    std::shared_ptr<DcmItem> m_item;
};

// A collection of data sets, counted from 1 (the answers of a query, the items of a sequence).
class LibDataSetList
{
public:
    int Count() const { return int(m_items.size()); }
    // The data set at position 1..Count(); throws LibError (InvalidArgument) outside.
    LibDataSet Item(int position) const;
    // Appends a new, empty item (for a sequence) and returns it.
    LibDataSet AddNew();
    void Add(const LibDataSet &dataSet) { m_items.push_back(dataSet); }
    const std::vector<LibDataSet> &items() const { return m_items; }

private:
    friend class LibDataSet;
    std::vector<LibDataSet> m_items;
};
