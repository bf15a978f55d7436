#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

// Owns the decoded pictures of an editor. Every pointer it hands out stays valid as long as the
// manager lives; whoever keeps a picture longer keeps a copy of the juce::Image handle (the same
// pixels), not the pointer.
class ImageManager
{
public:
    // Decodes the knob filmstrip and the two Bypass button pictures.
    ImageManager();
    virtual ~ImageManager();

    virtual juce::Image* getBackgroundImage() const = 0;
    virtual juce::Image* getMeterImage (int index) const = 0;
    virtual juce::Image* getPreMeterImage (int index) const = 0;
    virtual int getNumMeterImages() const = 0;

    juce::Image* getKnobImage() const;
    juce::Image* getKnobOnImage() const;
    juce::Image* getKnobOffImage() const;

private:
    std::unique_ptr<juce::Image> knobImage;
    std::unique_ptr<juce::Image> knobOnImage;
    std::unique_ptr<juce::Image> knobOffImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageManager)
};

// This product's pictures. The device pictures are large (5705 x 1042), so each is decoded only
// when first asked for and then kept until the manager goes.
class QVKImageManager : public ImageManager
{
public:
    QVKImageManager();
    ~QVKImageManager() override;

    // The green device picture.
    juce::Image* getBackgroundImage() const override;
    juce::Image* getBackgroundImage (bool green) const;

    // The one screen picture, whatever the index.
    juce::Image* getMeterImage (int index) const override;
    juce::Image* getPreMeterImage (int index) const override;
    int getNumMeterImages() const override;

private:
    mutable std::unique_ptr<juce::Image> greenBackground;
    mutable std::unique_ptr<juce::Image> blueBackground;
    juce::OwnedArray<juce::Image> meterImages;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QVKImageManager)
};
