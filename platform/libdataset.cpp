/*
 * Wraps a DCMTK data set or sequence item in a shared handle and moves sequences in and out of it.
 * The patient readers go through Attributes(), a view built over the held item at each call. Items
 * from Sequence() are read in place and share ownership with the data set they came from, while
 * SetSequence() and CloneDataset() work on copies.
 */
#include "platform/libdataset.h"
#include "platform/liberror.h"
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <QDate>

LibDataSet::LibDataSet() : m_item(std::make_shared<DcmDataset>()) {}

LibDataSet LibDataSet::fromDataset(std::unique_ptr<DcmDataset> dataset)
{
    // Null gives an empty data set, so the handle still has an item; the other methods use m_item
    // without a check.
    if (!dataset)
        return LibDataSet();
    return LibDataSet(std::shared_ptr<DcmItem>(dataset.release()));
}

LibAttributes LibDataSet::Attributes() const { return LibAttributes(m_item.get()); }

QString LibDataSet::PatientName() const { return Attributes().Item(0x0010, 0x0010).Text(); }
QString LibDataSet::PatientID() const { return Attributes().Item(0x0010, 0x0020).Text(); }
QString LibDataSet::Sex() const { return Attributes().Item(0x0010, 0x0040).Text(); }
QString LibDataSet::BirthDate() const { return Attributes().Item(0x0010, 0x0030).Text(); }

QVariant LibDataSet::DateOfBirth() const
{
    QString text = BirthDate().trimmed();
    // The old form with dots ("yyyy.mm.dd") is read too.
    text.remove(QLatin1Char('.'));
    // "1970.01.31" has become "19700131" and passes, "197001" stops here, and "19700231" passes
    // but is no valid date below, so the last two give null.
    if (text.size() != 8)
        return QVariant();
    const QDate date = QDate::fromString(text, QStringLiteral("yyyyMMdd"));
    return date.isValid() ? QVariant(date) : QVariant();
}

// True for a sequence without items too, for which Sequence() gives the same empty list as for a
// missing one.
bool LibDataSet::HasSequence(quint16 group, quint16 element) const
{
    DcmSequenceOfItems *sequence = nullptr;
    return m_item->findAndGetSequence(DcmTagKey(group, element), sequence).good() && sequence;
}

LibDataSetList LibDataSet::Sequence(quint16 group, quint16 element) const
{
    LibDataSetList list;
    DcmSequenceOfItems *sequence = nullptr;
    if (m_item->findAndGetSequence(DcmTagKey(group, element), sequence).bad() || !sequence)
        return list;
    const unsigned long n = sequence->card();
    for (unsigned long i = 0; i < n; ++i) {
        if (DcmItem *item = sequence->getItem(i))
            // The item lives as long as the data set that holds it.
            list.m_items.push_back(LibDataSet(std::shared_ptr<DcmItem>(m_item, item)));
    }
    return list;
}

void LibDataSet::SetSequence(quint16 group, quint16 element, const LibDataSetList &items)
{
    const DcmTag tag(group, element);
    if (tag.getEVR() != EVR_SQ)
        throw LibError(LibError::InvalidArgument, QStringLiteral("(%1,%2) is no sequence attribute")
                                                      .arg(group, 4, 16, QLatin1Char('0'))
                                                      .arg(element, 4, 16, QLatin1Char('0')));
    auto sequence = std::make_unique<DcmSequenceOfItems>(tag);
    for (const LibDataSet &source : items.items()) {
        // The copy is a plain DcmItem even when the source holds a DcmDataset. The copies gather
        // in a sequence of their own, so a throw in this loop leaves the data set as it was.
        auto copy = std::make_unique<DcmItem>(*source.m_item);
        if (sequence->append(copy.get()).bad())
            throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot add a sequence item"));
        copy.release();
    }
    if (m_item->insert(sequence.get(), true).bad())
        throw LibError(LibError::InvalidArgument, QStringLiteral("Cannot insert the sequence"));
    // After a good insert the data set owns the sequence; releasing earlier would leak it on the
    // throw.
    sequence.release();
}

std::unique_ptr<DcmDataset> LibDataSet::CloneDataset() const
{
    if (auto *dataset = dynamic_cast<DcmDataset *>(m_item.get()))
        return std::make_unique<DcmDataset>(*dataset);
    // A sequence item is no DcmDataset, so its elements are cloned one by one into a new one.
    auto out = std::make_unique<DcmDataset>();
    const unsigned long n = m_item->card();
    for (unsigned long i = 0; i < n; ++i) {
        if (DcmElement *element = m_item->getElement(i))
            out->insert(static_cast<DcmElement *>(element->clone()), true);
    }
    return out;
}

LibDataSet LibDataSetList::Item(int position) const
{
    // Item(1) is m_items[0]; 0 and Count() + 1 throw.
    if (position < 1 || position > Count())
        throw LibError(LibError::InvalidArgument, QStringLiteral("Subscript out of range"));
    return m_items[size_t(position - 1)];
}

LibDataSet LibDataSetList::AddNew()
{
    // A sequence item: no character set of its own is added to it.
    m_items.push_back(LibDataSet(std::make_shared<DcmItem>()));
    return m_items.back();
}
