/*
 * Turns the fragments of a DICOM pixel sequence into raw samples through OpenJPEG, either for a
 * whole data set (decode) or for one frame (decodeFrame). Both take the same path: readInfo
 * collects the pixel attributes, frameBytes joins the fragments of a frame, and decodeCodestream
 * checks the codestream against the attributes before it writes samples into the caller's buffer.
 * The fragment index is handed on from frame to frame, so frames decoded in order need no search.
 * Errors travel as OFCondition values. DCMTK finds the decoders once registerCodecs has run.
 */
#include "platform/jpeg2000codec.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <openjpeg.h>

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcerror.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcpixseq.h"
#include "dcmtk/dcmdata/dcpxitem.h"
#include "dcmtk/dcmdata/dcstack.h"
#include "dcmtk/dcmdata/dcvrpobw.h"
#include "dcmtk/dcmdata/dcxfer.h"

namespace {

// Reported when the bytes of a frame cannot be gathered or OpenJPEG gives up on them.
const OFConditionConst kJ2kFailedConst(OFM_dcmdata, 0x0400, OF_error, "JPEG 2000 data cannot be decoded");
const OFCondition kJ2kFailed(kJ2kFailedConst);
// Reported when the attributes are out of range or the codestream header disagrees with them.
const OFConditionConst kJ2kUnsupportedConst(OFM_dcmdata, 0x0401, OF_error,
                                            "JPEG 2000 image does not match its pixel attributes");
const OFCondition kJ2kUnsupported(kJ2kUnsupportedConst);

// The pixel attributes that the decoded frames must fit.
struct ImageInfo
{
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0, pixelRepresentation = 0;
    Sint32 frames = 1;
    OFString photometric;

    // In bytes. It relies on readInfo having limited bitsAllocated to 8 or 16: 512 x 512 with one
    // 16-bit sample gives 512 * 512 * 1 * 2 = 524288.
    size_t frameSize() const { return size_t(rows) * columns * samples * (bitsAllocated / 8); }
};

// Rows, Columns and BitsAllocated are required. The other attributes fall back to a default, which
// is assigned again after a failed lookup because the lookup may have overwritten the field.
OFCondition readInfo(DcmItem *dataset, ImageInfo &info)
{
    if (!dataset)
        return EC_IllegalCall;
    if (dataset->findAndGetUint16(DCM_Rows, info.rows).bad() || dataset->findAndGetUint16(DCM_Columns, info.columns).bad()
        || dataset->findAndGetUint16(DCM_BitsAllocated, info.bitsAllocated).bad())
        return EC_MissingAttribute;
    if (dataset->findAndGetUint16(DCM_SamplesPerPixel, info.samples).bad())
        info.samples = 1;
    if (dataset->findAndGetUint16(DCM_PixelRepresentation, info.pixelRepresentation).bad())
        info.pixelRepresentation = 0;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, info.frames).bad() || info.frames < 1)
        info.frames = 1;
    dataset->findAndGetOFString(DCM_PhotometricInterpretation, info.photometric);
    // Later code builds on these limits: frameSize is not zero, and a sample is stored as either
    // Uint8 or Uint16.
    if (info.rows == 0 || info.columns == 0 || info.samples < 1 || info.samples > 4
        || (info.bitsAllocated != 8 && info.bitsAllocated != 16))
        return kJ2kUnsupported;
    return EC_Normal;
}

// What a decoded image is called: the codestream's colour transforms are undone by the decoder.
OFString decodedColorModel(const OFString &photometric)
{
    // These two names describe the transforms inside a JPEG 2000 codestream. Anything else, such
    // as MONOCHROME2 or YBR_FULL, passes through unchanged.
    if (photometric == "YBR_ICT" || photometric == "YBR_RCT")
        return "RGB";
    return photometric;
}

// The stack holds the pixel data element on top and its parent beneath. A parent that is neither
// data set nor item gives null, which readInfo turns into EC_IllegalCall.
DcmItem *datasetOf(const DcmStack &objStack)
{
    // Popping changes a stack and the caller's is const, so a copy is taken apart.
    DcmStack stack(objStack);
    (void)stack.pop(); // the pixel data element
    DcmObject *object = stack.pop();
    if (!object || (object->ident() != EVR_dataset && object->ident() != EVR_item))
        return nullptr;
    return static_cast<DcmItem *>(object);
}

// The test length >= pad + 2 keeps the unsigned index from wrapping on very short fragments. For
// FF D9 00, pad 0 compares D9 00 and fails, then pad 1 compares FF D9 and succeeds.
bool endsWithEoc(const Uint8 *data, Uint32 length)
{
    // The fragment may carry one byte of padding after the end-of-codestream marker.
    for (Uint32 pad = 0; pad <= 1 && length >= pad + 2; ++pad)
        if (data[length - pad - 2] == 0xFF && data[length - pad - 1] == 0xD9)
            return true;
    return false;
}

// The compressed bytes of one frame, from startFragment on; startFragment then names the first
// fragment of the next frame.
OFCondition frameBytes(DcmPixelSequence *sequence, Uint32 frameNo, Sint32 frames, Uint32 &startFragment,
                       std::vector<Uint8> &bytes)
{
    bytes.clear();
    if (!sequence)
        return EC_IllegalCall;
    const unsigned long count = sequence->card();
    // An index of 0, or one past the last item, means that the start is not known. The first frame
    // begins at item 1, while for a later frame DCMTK has to work out the position.
    if (startFragment == 0 || startFragment >= count) {
        if (frames <= 1 || frameNo == 0)
            startFragment = 1; // item 0 is the offset table
        else if (DcmCodec::determineStartFragment(frameNo, frames, sequence, startFragment).bad())
            return kJ2kFailed;
    }
    // The last frame takes all remaining fragments, so it does not depend on finding an end
    // marker.
    const bool lastFrame = Sint32(frameNo) + 1 >= frames;
    Uint32 index = startFragment;
    for (; index < count; ++index) {
        DcmPixelItem *item = nullptr;
        Uint8 *data = nullptr;
        if (sequence->getItem(item, index).bad() || !item)
            return kJ2kFailed;
        // An empty fragment adds nothing and must be skipped here, since a null data pointer below
        // counts as a failure.
        const Uint32 length = item->getLength();
        if (length == 0)
            continue;
        if (item->getUint8Array(data).bad() || !data)
            return kJ2kFailed;
        bytes.insert(bytes.end(), data, data + length);
        // A single frame takes every fragment; frames of a multi-frame image end with their marker.
        if (!lastFrame && endsWithEoc(data, length)) {
            // Steps past the fragment holding the marker. If a frame fills items 2 and 3,
            // startFragment becomes 4, where the next frame begins.
            ++index;
            break;
        }
    }
    startFragment = index;
    // No bytes means that the sequence ran out of fragments before this frame.
    return bytes.empty() ? kJ2kFailed : EC_Normal;
}

// OpenJPEG reads the codestream from memory.
struct MemorySource
{
    // Borrowed from the caller's vector, which must stay unchanged while the stream is in use.
    const Uint8 *data;
    size_t size;
    // Stays within 0 to size. The callbacks below subtract it from size without a check of their
    // own and so depend on this.
    size_t pos;
};

// A short read is allowed near the end. With nothing left the result is -1 converted to
// OPJ_SIZE_T, which is how OpenJPEG recognises the end of a stream.
OPJ_SIZE_T readSource(void *buffer, OPJ_SIZE_T bytes, void *user)
{
    auto *src = static_cast<MemorySource *>(user);
    if (src->pos >= src->size)
        return OPJ_SIZE_T(-1);
    const size_t n = std::min(size_t(bytes), src->size - src->pos);
    std::memcpy(buffer, src->data + src->pos, n);
    src->pos += n;
    return n;
}

// Stops at either end of the data and reports the distance really moved: at pos 10 a skip of -25
// goes to 0 and returns -10.
OPJ_OFF_T skipSource(OPJ_OFF_T bytes, void *user)
{
    auto *src = static_cast<MemorySource *>(user);
    if (bytes < 0) {
        const size_t back = std::min(size_t(-bytes), src->pos);
        src->pos -= back;
        return -OPJ_OFF_T(back);
    }
    const size_t n = std::min(size_t(bytes), src->size - src->pos);
    src->pos += n;
    return OPJ_OFF_T(n);
}

// A position equal to size is accepted; the next read then reports the end.
OPJ_BOOL seekSource(OPJ_OFF_T position, void *user)
{
    auto *src = static_cast<MemorySource *>(user);
    if (position < 0 || size_t(position) > src->size)
        return OPJ_FALSE;
    src->pos = size_t(position);
    return OPJ_TRUE;
}

// Swallows OpenJPEG's messages, so that failures show through return values alone.
void quiet(const char *, void *) {}

// OpenJPEG keeps one plane per component, and this interleaves them. With three samples, component
// 1 of pixel 2 lands at 2 * 3 + 1 = 7. Each plane must hold rows * columns values, which
// fits(true) has checked. A sample of -5 stored as Uint16 becomes 65531.
template <typename T> void storeSamples(const opj_image_t *image, const ImageInfo &info, T *out)
{
    const size_t pixels = size_t(info.rows) * info.columns;
    for (Uint16 c = 0; c < info.samples; ++c) {
        const OPJ_INT32 *in = image->comps[c].data;
        for (size_t i = 0; i < pixels; ++i)
            out[i * info.samples + c] = T(in[i]); // signed values keep their two's complement bits
    }
}

// Decodes one codestream into a frame of the image's size, colour-by-pixel.
OFCondition decodeCodestream(const std::vector<Uint8> &bytes, const ImageInfo &info, void *frame)
{
    // Guarantees that the two marker bytes tested below exist.
    if (bytes.size() < 4)
        return kJ2kFailed;
    // A JP2 file (signature box) or a bare codestream (SOC marker).
    static const Uint8 jp2Signature[] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20};
    const bool jp2 = bytes.size() >= sizeof jp2Signature && std::memcmp(bytes.data(), jp2Signature, sizeof jp2Signature) == 0;
    if (!jp2 && !(bytes[0] == 0xFF && bytes[1] == 0x4F))
        return kJ2kFailed;

    // Lives on this stack frame until the stream has been destroyed, hence no free function is
    // given with it below.
    MemorySource source{bytes.data(), bytes.size(), 0};
    opj_stream_t *stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
    opj_codec_t *codec = opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K);
    opj_image_t *image = nullptr;
    // Starts as a failure, so a step that fails without naming a reason needs no assignment.
    OFCondition result = kJ2kFailed;
    if (stream && codec) {
        opj_stream_set_user_data(stream, &source, nullptr);
        // OpenJPEG cannot tell the size from the callbacks and has to be given it.
        opj_stream_set_user_data_length(stream, bytes.size());
        opj_stream_set_read_function(stream, readSource);
        opj_stream_set_skip_function(stream, skipSource);
        opj_stream_set_seek_function(stream, seekSource);
        opj_set_info_handler(codec, quiet, nullptr);
        opj_set_warning_handler(codec, quiet, nullptr);
        opj_set_error_handler(codec, quiet, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        // The header must describe the image's own frame before anything is decoded: a
        // codestream of a few hundred bytes may declare millions of pixels.
        auto fits = [&](bool decoded) {
            // Runs once on the header and again after decoding, when the component data must exist
            // too. Requiring dx and dy of 1 refuses subsampled components, and the precision limit
            // makes each sample fit its output type.
            bool ok = image->numcomps == info.samples;
            for (OPJ_UINT32 c = 0; ok && c < image->numcomps; ++c) {
                const opj_image_comp_t &comp = image->comps[c];
                ok = comp.w == info.columns && comp.h == info.rows && comp.dx == 1 && comp.dy == 1
                     && comp.prec >= 1 && comp.prec <= info.bitsAllocated && (!decoded || comp.data);
            }
            return ok;
        };
        // The order matters: the decoder is set up before the header is read, and reading the
        // header is what creates image.
        const bool header = opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) && image;
        if (header && !fits(false)) {
            result = kJ2kUnsupported;
        } else if (header && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream)) {
            if (!fits(true)) {
                result = kJ2kUnsupported;
            } else {
                if (info.bitsAllocated == 8)
                    storeSamples(image, info, static_cast<Uint8 *>(frame));
                else
                    storeSamples(image, info, static_cast<Uint16 *>(frame));
                result = EC_Normal;
            }
        }
    }
    // All outcomes after creation meet here. Each pointer is tested because creating it may have
    // failed.
    if (image)
        opj_image_destroy(image);
    if (codec)
        opj_destroy_codec(codec);
    if (stream)
        opj_stream_destroy(stream);
    return result;
}

} // namespace

// The class names are compared first, since the cast below is valid for this class alone.
OFBool Jpeg2000RepresentationParameter::operator==(const DcmRepresentationParameter &arg) const
{
    if (std::strcmp(arg.className(), className()) != 0)
        return OFFalse;
    return static_cast<const Jpeg2000RepresentationParameter &>(arg).m_lossless == m_lossless;
}

// Each instance serves the one syntax it was built with, and offers uncompressed targets only.
OFBool Jpeg2000Decoder::canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const
{
    return oldRepType == m_syntax && DcmXfer(newRepType).isNotEncapsulated();
}

// The attributes of the data set are changed after all frames have been decoded, so a failing
// frame leaves them as they were.
OFCondition Jpeg2000Decoder::decode(const DcmRepresentationParameter *, DcmPixelSequence *pixSeq,
                                    DcmPolymorphOBOW &uncompressedPixelData, const DcmCodecParameter *,
                                    const DcmStack &objStack, OFBool &) const
{
    DcmItem *dataset = datasetOf(objStack);
    ImageInfo info;
    OFCondition cond = readInfo(dataset, info);
    if (cond.bad())
        return cond;
    const size_t frameSize = info.frameSize();
    // Element lengths are 32 bits wide. The limit keeps the total within that range and leaves
    // room for the padding byte added below.
    const size_t total = frameSize * size_t(info.frames);
    if (total == 0 || total > size_t(0xFFFFFFF0u))
        return kJ2kUnsupported;

    void *target = nullptr;
    // DICOM values have an even length: a 3 x 3 image of 8 bits needs 9 bytes, gets 10, and the
    // last one is set to 0. In the 16-bit branch the size is counted in words, hence total / 2.
    if (info.bitsAllocated == 8) {
        Uint8 *bytes = nullptr;
        cond = uncompressedPixelData.createUint8Array(Uint32(total + (total & 1)), bytes);
        if (cond.good() && bytes && (total & 1))
            bytes[total] = 0;
        target = bytes;
    } else {
        Uint16 *words = nullptr;
        cond = uncompressedPixelData.createUint16Array(Uint32(total / 2), words);
        target = words;
    }
    if (cond.bad() || !target)
        return cond.bad() ? cond : EC_MemoryExhausted;

    // 0 makes frameBytes begin at the first fragment. After that each call leaves the start of the
    // next frame here.
    Uint32 fragment = 0;
    std::vector<Uint8> bytes;
    for (Sint32 f = 0; f < info.frames; ++f) {
        cond = frameBytes(pixSeq, Uint32(f), info.frames, fragment, bytes);
        if (cond.good())
            cond = decodeCodestream(bytes, info, static_cast<Uint8 *>(target) + size_t(f) * frameSize);
        if (cond.bad())
            return cond;
    }

    // The decoded image is colour-by-pixel, and its colour transform is undone.
    if (info.samples > 1) {
        // Value 0 stands for colour-by-pixel, the order in which storeSamples writes.
        dataset->putAndInsertUint16(DCM_PlanarConfiguration, 0);
        const OFString model = decodedColorModel(info.photometric);
        if (model != info.photometric)
            dataset->putAndInsertString(DCM_PhotometricInterpretation, model.c_str());
    }
    return EC_Normal;
}

// Leaves the data set unchanged and reports the colour model through decompressedColorModel, on
// success only. A caller that passes startFragment back for the following frame avoids a new
// search.
OFCondition Jpeg2000Decoder::decodeFrame(const DcmRepresentationParameter *, DcmPixelSequence *fromPixSeq,
                                         const DcmCodecParameter *, DcmItem *dataset, Uint32 frameNo,
                                         Uint32 &startFragment, void *buffer, Uint32 bufSize,
                                         OFString &decompressedColorModel) const
{
    ImageInfo info;
    OFCondition cond = readInfo(dataset, info);
    if (cond.bad())
        return cond;
    if (Sint32(frameNo) >= info.frames)
        return EC_IllegalParameter;
    // bufSize is in bytes and must hold a whole frame.
    if (!buffer || bufSize < info.frameSize())
        return EC_IllegalCall;
    std::vector<Uint8> bytes;
    cond = frameBytes(fromPixSeq, frameNo, info.frames, startFragment, bytes);
    if (cond.good())
        cond = decodeCodestream(bytes, info, buffer);
    if (cond.good())
        decompressedColorModel = decodedColorModel(info.photometric);
    return cond;
}

OFCondition Jpeg2000Decoder::encode(const Uint16 *, const Uint32, const DcmRepresentationParameter *,
                                    DcmPixelSequence *&, const DcmCodecParameter *, DcmStack &, OFBool &) const
{
    return EC_IllegalCall; // decoding only
}

OFCondition Jpeg2000Decoder::encode(const E_TransferSyntax, const DcmRepresentationParameter *, DcmPixelSequence *,
                                    const DcmRepresentationParameter *, DcmPixelSequence *&,
                                    const DcmCodecParameter *, DcmStack &, OFBool &) const
{
    return EC_IllegalCall;
}

// Answers from the photometric interpretation without decoding. If that attribute is missing, the
// lookup's error is returned and the output stays untouched.
OFCondition Jpeg2000Decoder::determineDecompressedColorModel(const DcmRepresentationParameter *, DcmPixelSequence *,
                                                             const DcmCodecParameter *, DcmItem *dataset,
                                                             OFString &decompressedColorModel) const
{
    if (!dataset)
        return EC_IllegalCall;
    OFString photometric;
    OFCondition cond = dataset->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
    if (cond.good())
        decompressedColorModel = decodedColorModel(photometric);
    return cond;
}

// The codec list keeps the pointers it is given, so the objects are static and outlive this call.
// There is one decoder per syntax, as canChangeCoding matches a single one.
void Jpeg2000DecoderRegistration::registerCodecs()
{
    static std::once_flag once;
    std::call_once(once, [] {
        static Jpeg2000CodecParameter parameter;
        static Jpeg2000RepresentationParameter lossless(true), lossy(false);
        static Jpeg2000Decoder losslessDecoder(EXS_JPEG2000LosslessOnly), lossyDecoder(EXS_JPEG2000);
        DcmCodecList::registerCodec(&losslessDecoder, &lossless, &parameter);
        DcmCodecList::registerCodec(&lossyDecoder, &lossy, &parameter);
    });
}
