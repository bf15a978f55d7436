# The identity that all three deliverables present to hosts and users. Change it here only.
set(QVK_PLUGIN_NAME        "QuovanterklinsarV2")
set(QVK_VENDOR             "Velmora")
set(QVK_VERSION            "2.1.0")            # VST 2 reports it as 0x20100
set(QVK_PLUGIN_CODE        "QvkW")             # VST 2 unique id
set(QVK_MANUFACTURER_CODE  "Velm")
set(QVK_CLAP_ID            "com.velmora.quovanterklinsar")
set(QVK_CLAP_DESCRIPTION   "${QVK_PLUGIN_NAME}")
set(QVK_CLAP_FEATURES      "audio-effect")
set(QVK_PRODUCT_URL        "")                 # empty web addresses in the CLAP descriptor
