#pragma once
// JPEG 2000 decoder for DCMTK's codec list, over OpenJPEG.
//
// DCMTK brings decoders for JPEG, JPEG-LS and RLE but none for JPEG 2000. This one decodes both
// JPEG 2000 transfer syntaxes (1.2.840.10008.1.2.4.90 lossless only, .91 lossless or lossy) to
// uncompressed pixel data, so that such images can be shown, previewed, copied, printed and sent
// on like any other. It does not encode.
//
// A decoded colour image comes back colour-by-pixel in RGB (the codestream's own colour transform
// undone), monochrome ones keep their photometric interpretation. Samples of 1 to 16 bits, signed
// or unsigned, one to four components; the component sizes must match the image's attributes.

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dccodec.h"
#include "dcmtk/dcmdata/dcpixel.h"

// The representation of JPEG 2000 pixel data: lossless or not.
class Jpeg2000RepresentationParameter : public DcmRepresentationParameter
{
public:
    explicit Jpeg2000RepresentationParameter(bool lossless = true) : m_lossless(lossless) {}
    DcmRepresentationParameter *clone() const override { return new Jpeg2000RepresentationParameter(*this); }
    const char *className() const override { return "Jpeg2000RepresentationParameter"; }
    OFBool operator==(const DcmRepresentationParameter &arg) const override;
    bool isLossless() const { return m_lossless; }

private:
    bool m_lossless;
};

class Jpeg2000CodecParameter : public DcmCodecParameter
{
public:
    DcmCodecParameter *clone() const override { return new Jpeg2000CodecParameter(*this); }
    const char *className() const override { return "Jpeg2000CodecParameter"; }
};

class Jpeg2000Decoder : public DcmCodec
{
public:
    // The transfer syntax is EXS_JPEG2000LosslessOnly or EXS_JPEG2000.
    explicit Jpeg2000Decoder(E_TransferSyntax syntax) : m_syntax(syntax) {}

    OFCondition decode(const DcmRepresentationParameter *fromRepParam, DcmPixelSequence *pixSeq,
                       DcmPolymorphOBOW &uncompressedPixelData, const DcmCodecParameter *cp,
                       const DcmStack &objStack, OFBool &removeOldRep) const override;
    OFCondition decodeFrame(const DcmRepresentationParameter *fromParam, DcmPixelSequence *fromPixSeq,
                            const DcmCodecParameter *cp, DcmItem *dataset, Uint32 frameNo, Uint32 &startFragment,
                            void *buffer, Uint32 bufSize, OFString &decompressedColorModel) const override;
    OFCondition encode(const Uint16 *pixelData, const Uint32 length, const DcmRepresentationParameter *toRepParam,
                       DcmPixelSequence *&pixSeq, const DcmCodecParameter *cp, DcmStack &objStack,
                       OFBool &removeOldRep) const override;
    OFCondition encode(const E_TransferSyntax fromRepType, const DcmRepresentationParameter *fromRepParam,
                       DcmPixelSequence *fromPixSeq, const DcmRepresentationParameter *toRepParam,
                       DcmPixelSequence *&toPixSeq, const DcmCodecParameter *cp, DcmStack &objStack,
                       OFBool &removeOldRep) const override;
    OFBool canChangeCoding(const E_TransferSyntax oldRepType, const E_TransferSyntax newRepType) const override;
    OFCondition determineDecompressedColorModel(const DcmRepresentationParameter *fromParam,
                                                DcmPixelSequence *fromPixSeq, const DcmCodecParameter *cp,
                                                DcmItem *dataset, OFString &decompressedColorModel) const override;

private:
    E_TransferSyntax m_syntax;
};

// Registers the decoders of both JPEG 2000 transfer syntaxes once per process (thread-safe).
struct Jpeg2000DecoderRegistration
{
    static void registerCodecs();
};
