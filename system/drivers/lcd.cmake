# The character LCD driver behind the LCD output channel.
sm_sources(platform_services drv_lcd.cpp)
